#!/usr/bin/regina
/* The form page: headers, a visit counter and a page template. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

call VOQUtils "-CT 'text/html; charset=utf-8' -EXP '1 minute'"

/* The counter is created on the first visit to the site. */
if VOQCount('VISITS') <> 0 then do
  call VOQCount 'VISITS', 'Create'
  call VOQCount 'VISITS'
end
visits = VOQCount('VISITS', 'Read')
title = 'Tell us something'

call VOQOut 'form.html'
exit 0
