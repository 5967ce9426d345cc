/* The floor of the @WORKLOAD@ request: Regina writing the response that the
   other programs render, already rendered, in one piece. */
response = value('DOCUMENT_ROOT', , 'ENVIRONMENT')'/@WORKLOAD@.response'
call charout , charin(response, 1, chars(response))
exit 0
