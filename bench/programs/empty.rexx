/* An empty program: the interpreter's own start and end. */
exit 0
