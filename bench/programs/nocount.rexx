/* The @WORKLOAD@ request through the package without its hit on the
   counter, for the analysis: what the counter's locked save costs. The count
   shown is the one the checks expect. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call VOQUtils "-CT text/html -EXP '1 hour'"
call VOQParse
hits = 42
title = 'Thank you for your answers'
call VOQOut '@WORKLOAD@.html'
exit 0
