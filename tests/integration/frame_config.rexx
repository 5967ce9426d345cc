/* A document root variable that names a missing variable tells it on
   standard error, never in the page; the load itself goes on as usual. */
call value 'VOQ_DOCUMENT_ROOT_PATH', '=SITE_ROOT', 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
rc = VOQLoad()
say '|' rc voq_mtxt
/* The environment is read once per process. */
call value 'VOQ_DOCUMENT_ROOT_PATH', '=OTHER', 'ENVIRONMENT'
say VOQLoad() voq_mtxt
