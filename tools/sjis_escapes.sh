#!/usr/bin/env bash
# Prints a message text as a C++ string literal of its Shift-JIS (code page
# 932) bytes, for the message table in model/Console.cpp: printable ASCII
# stays as it is, every byte of a double-byte character (whose second byte
# may look like ASCII) and every other byte becomes a \x escape, and the
# literal is split where a hex digit would otherwise run on into an escape.
#   tools/sjis_escapes.sh '倍率を指定して下さい'
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 TEXT" >&2; exit 2; }
printf '%s' "$1" | iconv -f UTF-8 -t CP932 | od -An -v -tu1 | tr -s ' ' '\n' | sed '/^$/d' |
  awk '
    BEGIN { out = "\""; escaped = 0; trail = 0 }
    {
      b = $1 + 0
      c = sprintf("%c", b)
      if (trail) { out = out sprintf("\\x%02X", b); escaped = 1; trail = 0; next }
      if ((b >= 129 && b <= 159) || (b >= 224 && b <= 252)) trail = 1
      if (trail) { out = out sprintf("\\x%02X", b); escaped = 1 }
      else if (b >= 32 && b < 127 && c != "\"" && c != "\\") {
        if (escaped && c ~ /[0-9A-Fa-f]/) out = out "\" \""
        out = out c; escaped = 0
      } else if (b == 9)  { out = out "\\t"; escaped = 0 }
      else if (b == 10) { out = out "\\n"; escaped = 0 }
      else if (c == "\"") { out = out "\\\""; escaped = 0 }
      else if (c == "\\") { out = out "\\\\"; escaped = 0 }
      else { out = out sprintf("\\x%02X", b); escaped = 1 }
    }
    END { print out "\"" }'
