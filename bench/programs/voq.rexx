/* The @WORKLOAD@ request through the package: the header block, the form, a
   hit on the counter and the page rendered from its template. */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call VOQUtils "-CT text/html -EXP '1 hour'"
call VOQParse
call VOQCount 'HITS'
hits = VOQCount('HITS', 'Read')
title = 'Thank you for your answers'
call VOQOut '@WORKLOAD@.html'
exit 0
