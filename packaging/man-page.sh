#!/bin/sh
# Makes a program's gzipped man page from its own --help and --version with
# help2man, so the page says what the program says:
#   man-page.sh PROGRAM DESCRIPTION INCLUDE OUTPUT.1.gz
# help2man reads option tables as running text, so the help is reshaped
# first (the value tables under --mode, --format, ... become paragraphs of
# their own) and the page after (those paragraphs indented under their
# option). help2man runs "sh man-page.sh --print PROGRAM --help" for the text.
set -eu

if [ "$1" = --print ]; then
  # help2man wants "Usage:" and "or:" before each usage line. An option's
  # text continues on lines of exactly its description's indent, and needs
  # two spaces after the option ("--combine OUT writes"): the continuation
  # lines (indented 16) move to that column. A value-table row
  # ("   0 nearest neighbor  the source ...", after a line ending in ":")
  # and the bracketed note after a table become paragraphs of their own.
  # Nothing at all when the program fails: help2man then stops with an error.
  text=$("$2" "$3") || exit 1
  printf '%s\n' "$text" | awk '
    NR == 1 { sub(/^usage:/, "Usage:"); print; usage = 1; next }
    usage && /^       [^ ]/ { sub(/^       /, "    or: "); print; next }
    { usage = 0 }
    (table || colon) && /^          +[0-9]+ [a-z]/ {
      if (!table) print ""; table = 1; colon = 0; sub(/^ +/, "      "); print; next }
    table && /^          +\(/ { sub(/^ +/, "      "); print; print ""; table = 0; next }
    table { print ""; table = 0 }
    { colon = /:$/ }
    /^  --[a-z]/ && match($0, /^  --[a-z-]+( [A-Za-z]+)? +/) {
      head = substr($0, 1, RLENGTH); sub(/ +$/, "", head); head = head "  "
      column = length(head); print head substr($0, RLENGTH + 1); next }
    column && /^                [^ ]/ {
      line = $0; sub(/^ +/, "", line); printf "%*s%s\n", column, "", line; next }
    /^[^ ]/ { column = 0 }
    { print }'
  exit 0
fi

program=$1 description=$2 include=$3 output=$4
trap 'rm -f "$output.roff" "$output.tmp"' EXIT
# A row's .TP tag begins with its number; a run of rows goes inside .RS/.RE,
# so the rows sit under their option, and the bracketed note after them
# (an .IP) stays at the option's indent.
# help2man on its own, so that its failure stops the script.
help2man --no-info --section=1 --name="$description" \
    --include="$include" "sh '$0' --print '$program'" > "$output.roff"
awk '
    pending { pending = 0
              if ($0 ~ /^[0-9]+ /) { if (!rows) print ".RS"; rows = 1 }
              else if (rows) { print ".RE"; rows = 0 }
              print ".TP"; print; next }
    /^\.TP$/ { pending = 1; next }
    rows && /^\.(IP|PP|SH|SS|HP)/ { print ".RE"; rows = 0 }
    { print }
    END { if (rows) print ".RE" }' "$output.roff" |
  gzip -9n > "$output.tmp"
mv "$output.tmp" "$output"
