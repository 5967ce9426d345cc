/* The @WORKLOAD@ request done by hand in plain REXX: the same response as the
   package's program, from the same form, page template and counter. */
t = date('T')
say 'Expires:' HttpDate(t + 3600)
say 'Date:' HttpDate(t)
server = value('SERVER_SOFTWARE', , 'ENVIRONMENT')
if server == '' then server = '<Info not available>'
say 'Server:' server
say 'Content-Type: text/html'
say 'MIME-Version: 1.0'
say ''

/* The form: NAME=VALUE elements separated by "&", a "+" for a blank and %XX
   for a byte; the values of a repeated name are joined by line feeds. */
body = charin(, , value('CONTENT_LENGTH', , 'ENVIRONMENT'))
seen. = 0
do n = 1 while body \== ''
  parse var body item '&' body
  parse var item field '=' text
  field = translate(field)
  text = translate(text, ' ', '+')
  p = pos('%', text)
  do while p > 0
    text = left(text, p - 1) || x2c(substr(text, p + 1, 2)) || substr(text, p + 3)
    p = pos('%', text, p + 1)
  end
  voq.n = field'='text
  if seen.field then voq.field = voq.field || '0a'x || text
  else do
    voq.field = text
    seen.field = 1
  end
end
voq.0 = n - 1

/* The hit counter: a number in a file of its own, without a lock, as plain
   REXX has none. */
counts = value('VOQ_DRIVE', , 'ENVIRONMENT')'/hits.plain'
hits = linein(counts)
call stream counts, 'C', 'CLOSE'
if \datatype(hits, 'W') then hits = 0
hits = hits + 1
call stream counts, 'C', 'OPEN WRITE REPLACE'
call lineout counts, hits
call stream counts, 'C', 'CLOSE'

/* The page: each <&name> marker of a line becomes the value of the variable
   NAME, or is shown escaped when there is no such variable. */
title = 'Thank you for your answers'
page = value('DOCUMENT_ROOT', , 'ENVIRONMENT')'/@PAGE@.HTML'
do while chars(page) > 0
  line = linein(page)
  out = ''
  do forever
    p = pos('<&', line)
    if p = 0 then leave
    q = pos('>', line, p + 2)
    if q = 0 then leave
    marker = translate(substr(line, p + 2, q - p - 2))
    if symbol(marker) == 'VAR' then out = out || left(line, p - 1) || value(marker)
    else out = out || left(line, p - 1) || '&lt;&amp;'marker'&gt;'
    line = substr(line, q + 1)
  end
  say out || line
end
exit 0

/* A time in seconds since 1970 as HTTP/1.0 writes it, in UTC. */
HttpDate: procedure
  parse arg t
  parse value date('W', t, 'T') date('N', t, 'T') time('N', t, 'T') with weekday day month year clock
  return weekday',' right(day, 2, 0)'-'month'-'right(year, 2) clock 'GMT'
