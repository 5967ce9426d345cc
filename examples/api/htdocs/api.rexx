#!/usr/bin/regina
/* A small JSON API of named items:
     GET  /api.rexx?id=3            {"id": 3, "name": "..."} or 404
     POST /api.rexx?id=3  name=...  stores the item's name, 201
   The id comes in the query string whatever the method (-Q), the name in
   the form's body. Items are lines "id name" appended to one file; the
   last line for an id is its name. */
options NOEXT_COMMANDS_AS_FUNCS
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
items = value('VOQ_DRIVE', , 'ENVIRONMENT')'/VOQ/items.txt'

if VOQParse('-F -Q -U') <> 0 then call Answer voq_http, '{"error": "' || VOQEscape(voq_mtxt, 'J') || '"}'
id = VOQField('id', '', 'VOQ_QUERY.')
if \datatype(id, 'W') | id < 1 | length(id) > 9 then call Answer 400, '{"error": "id must be a whole number from 1"}'
id = id + 0

if VOQQMethod() == 'POST' then do
  name = VOQField('name')
  if name == '' | length(name) > 200 then call Answer 400, '{"error": "name must be 1 to 200 characters"}'
  if VOQAppend(items, id VOQEscape(name, 'U')) <> 0 then call Answer 500, '{"error": "the item could not be stored"}'
  call Answer 201, '{"id": ' || id || ', "name": "' || VOQEscape(name, 'J') || '"}'
end

found = 0
do while lines(items) > 0
  parse value linein(items) with line_id line_name
  if line_id == id then do
    found = 1
    name = VOQDecode(line_name)
  end
end
call stream items, 'C', 'CLOSE'
if \found then call Answer 404, '{"error": "no such item"}'
call Answer 200, '{"id": ' || id || ', "name": "' || VOQEscape(name, 'J') || '"}'

/* Answer status, json: the status with its phrase, the JSON text, the end. */
Answer:
  parse arg status, json
  call VOQUtils '-V -S' status '-CT application/json -NOD'
  if VOQQMethod() \== 'HEAD' then say json
  exit 0
