/* The floor of the @WORKLOAD@ request with Regina's own C add-on loaded
   first, for comparison with the package's load. */
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'
call SysLoadFuncs
response = value('DOCUMENT_ROOT', , 'ENVIRONMENT')'/@WORKLOAD@.response'
call charout , charin(response, 1, chars(response))
exit 0
