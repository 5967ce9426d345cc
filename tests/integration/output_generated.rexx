/* Pages written by the program itself, under a document root of its own:
   a large template into a stem (more lines than 16 bits count), and pages
   whose names differ in case from the request. */
scratch = value('TEST_SCRATCH',, 'ENVIRONMENT')
call value 'DOCUMENT_ROOT', scratch, 'ENVIRONMENT'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

file = scratch'/table.html'
do i = 1 to 70000
  if i // 2 then call lineout file, '<tr><td>'i'</td><td><&cell></td></tr>'
  else call lineout file, '<tr><td>'i'</td></tr>'
end
call lineout file
cell = 'value'
call 'check' 'large template', VOQOut('TABLE.HTML', '='), '0'
call 'check' 'large template count', voq_out.0, 70000
call 'check' 'large template first', voq_out.1, '<tr><td>1</td><td>value</td></tr>'
call 'check' 'large template past 65535', voq_out.65537, '<tr><td>65537</td><td>value</td></tr>'
call 'check' 'large template last', voq_out.70000, '<tr><td>70000</td></tr>'

call lineout scratch'/Mixed.Html', 'mixed <&cell>'
call lineout scratch'/Mixed.Html'
call 'check' 'mixed case name', VOQOut('mixed.html', 'm'), '0'
call 'check' 'mixed case line', m.1, 'mixed value'
