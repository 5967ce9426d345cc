/* VOQUtils in stem mode, and its refusals, as a program sees them. */
/* faketime: 2001-01-31 10:00:00 */
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad

/* The clock runs on from 10:00:00; the seconds of each Date line say where. */
call 'check' 'default block', VOQUtils('', '='), '0'
call 'check' 'default count', voq_hdr.0, 5
parse var voq_hdr.1 'Date: Wednesday, 31-Jan-01 10:00:' ss ' GMT' rest
call 'check' 'date line', voq_hdr.1, 'Date: Wednesday, 31-Jan-01 10:00:'ss' GMT'
call 'check' 'server line', voq_hdr.2, 'Server: <Info not available>'
call 'check' 'content type', voq_hdr.3, 'Content-Type: text/plain'
call 'check' 'mime version', voq_hdr.4, 'MIME-Version: 1.0'
call 'check' 'empty line', voq_hdr.5, ''
call 'check' 'nothing beyond', symbol('VOQ_HDR.6'), 'LIT'
call 'check' 'success message', voq_msgi voq_retc voq_mtxt, 'VOQVOQ000I 0 OK!'

call value 'SERVER_PROTOCOL', 'HTTP/1.0', 'ENVIRONMENT'
call value 'SERVER_SOFTWARE', 'Test Server/2.1', 'ENVIRONMENT'
opts = "-V -S 302 -R 'Moved Temporarily' -EXP '1 month' -CT text/html",
       "-CE gzip -CL en -L 1234 -U http://127.0.0.1/next -EXT 'Cache-Control: private'"
call 'check' 'every line', VOQUtils(opts, 'hdr'), '0'
call 'check' 'every line count', hdr.0, 12
parse var hdr.3 'Date: Wednesday, 31-Jan-01 10:00:' ss ' GMT'
call 'check' 'status line', hdr.1, 'HTTP/1.0 302 Moved Temporarily'
call 'check' 'one month from 31 January', hdr.2, 'Expires: Saturday, 03-Mar-01 10:00:'ss' GMT'
call 'check' 'server from the environment', hdr.4, 'Server: Test Server/2.1'
call 'check' 'content type value', hdr.5, 'Content-Type: text/html'
call 'check' 'mime after type', hdr.6, 'MIME-Version: 1.0'
call 'check' 'encoding', hdr.7, 'Content-Encoding: gzip'
call 'check' 'language', hdr.8, 'Content-Language: en'
call 'check' 'length', hdr.9, 'Content-Length: 1234'
call 'check' 'location', hdr.10, 'Location: http://127.0.0.1/next'
call 'check' 'extra line', hdr.11, 'Cache-Control: private'
call 'check' 'final empty line', hdr.12, ''

call 'check' 'second call', VOQUtils('-NOD -NOEL -NOC', 'HDR.'), '0'
call 'check' 'second call replaces', hdr.0 hdr.1 '|' hdr.2, '2 Server: Test Server/2.1 | MIME-Version: 1.0'
call 'check' 'old elements gone', symbol('HDR.3') symbol('HDR.12'), 'LIT LIT'

call 'check' 'expiry hours', VOQUtils("-NOD -EXP '36 hours 30 minutes'", '='), '0'
parse var voq_hdr.1 'Expires: Thursday, 01-Feb-01 22:30:' ss2 ' GMT' rest
call 'check' 'thirty six hours later', rest == '' & datatype(ss2, 'W'), 1
call 'check' 'expiry now equals date', VOQUtils("-EXP NOW", '='), '0'
call 'check' 'same moment', substr(voq_hdr.1, 10), substr(voq_hdr.2, 7)

long = 'http://127.0.0.1/' || copies('a', 600)
call 'check' 'long location', VOQUtils('-NOD -U' long, '='), '0'
call 'check' 'long location whole', voq_hdr.4, 'Location:' long

/* Refusals leave the stem dropped and empty. */
call 'check' 'unknown option', VOQUtils('-V -Content-Type x', '='), '8'
call 'check' 'unknown option text', voq_mtxt, '-C is not a valid VOQUTIL argument.'
call 'check' 'stem dropped', symbol('VOQ_HDR.0') symbol('VOQ_HDR.1'), 'LIT LIT'
call 'check' 'lone dash', VOQUtils('-V -', '='), '8'
call 'check' 'lone dash text', voq_mtxt, '- is not a valid VOQUTIL argument.'
before = voq_msgi
call 'check' 'missing value', VOQUtils('-V -CT', '='), '0'
call 'check' 'missing value sets no message', voq_msgi, before
call 'check' 'reason without status', VOQUtils('-V -R OK', '='), '8'
call 'check' 'reason without status id', voq_msgi, 'VOQUTI025E'
call 'check' 'not numeric', VOQUtils('-EXP now', '='), '8'
call 'check' 'not numeric text', voq_mtxt, 'Expires argument now should be numeric.'
call 'check' 'no qualifier', VOQUtils('-EXP 2 hours', '='), '8'
call 'check' 'no qualifier text', voq_mtxt, 'Found a value "2" without a qualifier (hours, minutes, ...)'
call 'check' 'bad qualifier', VOQUtils("-EXP '2 weeks'", '='), '8'
call 'check' 'bad qualifier message', voq_msgi voq_retc, 'VOQUTI065E 8'
call 'check' 'too far', VOQUtils("-EXP '99999999999999999999 days'", '='), '8'
call 'check' 'too far text', voq_mtxt, 'Expires argument 99999999999999999999 should be numeric.'
call 'check' 'line end in a value', VOQUtils('-U /a'||'0d0a'x||'Set-Cookie: x', '='), '8'
call 'check' 'line end text', voq_mtxt, '-URI is not a valid VOQUTIL argument.'
call 'check' 'no arguments', VOQUtils(), '8'
call 'check' 'no arguments text', voq_msgi voq_mtxt, 'VOQUTI021E VOQUtils requires at least one argument.'
call 'check' 'still empty', symbol('VOQ_HDR.0'), 'LIT'

/* A refused stem is checked before anything else and drops nothing. */
call VOQUtils '', 'keep'
call 'check' 'invalid stem', VOQUtils('-Q', 'keep.me'), '8'
call 'check' 'invalid stem text', voq_mtxt, 'Invalid stem "KEEP.ME" specified'
call 'check' 'stem too long', VOQUtils('', 'averyveryverylon'), '8'
call 'check' 'stem too long text', voq_mtxt, 'Stem averyveryverylon too long.'
call 'check' 'other stem untouched', keep.0, 5

/* Omitted options with a stem mean the defaults. */
call 'check' 'omitted options', VOQUtils(, '='), '0'
call 'check' 'omitted options type', voq_hdr.3, 'Content-Type: text/plain'
