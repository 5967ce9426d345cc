/* A redirect to the form page. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQUtils "-V -S 302 -R Found -U /index.rexx -CT text/html"
call VOQOut '<!DOCTYPE html><p>The form is <a href="/index.rexx">here</a>.</p>'
exit 0
