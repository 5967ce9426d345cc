options NOEXT_COMMANDS_AS_FUNCS
/* call 'check' label, actual, expected
   Prints one line for the test runner: "ok - label" when the two are
   strictly equal, "not ok - ..." with both values shown otherwise. */
parse arg label, actual, expected
if actual == expected then say 'ok -' label
else say 'not ok -' label': got ['actual'] expected ['expected']'
return ''
