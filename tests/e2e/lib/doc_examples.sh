# Sourced by the end-to-end tests: writes the example programs and pages of a
# guide into a directory, as the guide shows them, so that they run as written.
#   doc_examples DOC DIR   each ```rexx block whose second line is a comment
#                          that begins with its file name ("/* hello.rexx: ...")
#                          becomes that file, executable; each ```html block
#                          whose first line is "<!-- NAME -->" becomes NAME
#                          (without that line). Prints the names written.
doc_examples() {
  awk -v dir="$2" '
    /^```(rexx|html)$/ { kind = substr($0, 4); n = 0; delete lines; inside = 1; next }
    /^```$/ && inside {
      inside = 0; name = ""; first = 1
      if (kind == "rexx" && n >= 2 && lines[1] == "#!/usr/bin/regina" && match(lines[2], /^\/\* [A-Za-z0-9_.-]+\.rexx:/)) {
        name = substr(lines[2], 4, RLENGTH - 4); first = 1
      } else if (kind == "html" && n >= 1 && match(lines[1], /^<!-- [A-Za-z0-9_.-]+ -->$/)) {
        name = substr(lines[1], 6, RLENGTH - 9); first = 2
      }
      if (name != "") {
        path = dir "/" name
        printf "" > path
        for (i = first; i <= n; i++) print lines[i] > path
        close(path)
        if (kind == "rexx") system("chmod 0755 \"" path "\"")
        print name
      }
      next
    }
    inside { lines[++n] = $0 }
  ' "$1"
}
