# Doxygen's input filter for the public headers: their comments become
# documentation as they are written, nothing added to their words.
#   awk -v stem=nwUDP -f header_filter.awk nwUDP.h nwUDP.h
# The first pass only notes whether the header declares the class it is
# named after. In the second, the comment that opens the header documents
# that class (or, without one, the header itself); a comment before a
# declaration, or after one on its line, documents it; the marked parts of
# a class ("// --- properties --", methods, events) become its groups.
FNR == NR {
  if ($0 ~ ("^(class|struct) (NW_EXPORT )?" stem "([ :{]|$)")) has_class = 1
  next
}
FNR == 1 { opening = 1; lead_count = 0; in_class = 0; group_open = 0 }
opening && /^\/\// {
  text = $0
  sub(/^\/\/ ?/, "", text)
  lead[++lead_count] = text
  next
}
opening {
  opening = 0
  if (!has_class) emit_lead("\\file")
}
has_class && !lead_done && $0 ~ ("^(class|struct) (NW_EXPORT )?" stem "([ :{]|$)") {
  emit_lead("")
  in_class = 1
}
in_class && /^ *\/\/ -+ [a-z ]+ --$/ {
  name = $0
  sub(/^ *\/\/ -+ /, "", name)
  sub(/ --$/, "", name)
  if (group_open) print "  ///@}"
  print "  /** \\name " toupper(substr(name, 1, 1)) substr(name, 2) " */"
  print "  ///@{"
  group_open = 1
  next
}
in_class && /^};/ {
  if (group_open) print "  ///@}"
  group_open = 0
  in_class = 0
}
/^ *\/\/ ?/ {
  sub(/\/\//, "///")
  gsub(/@/, "\\@")  # an at sign is text ("user@host"), not a command
  gsub(/ ::/, " \\::")  # nor is an IPv6 address ("::1") a link
  print
  next
}
# A comment after a member or an enumerator, not after a closing brace.
/[;,] +\/\/ / && !/^ *}/ {
  sub(/ \/\/ /, " ///< ")
  gsub(/@/, "\\@")
}
{ print }
# The opening comment as it is. Its indented lines that do not carry on a
# list item (tables of states, of numbers, of notifications) keep their
# layout, verbatim.
function emit_lead(command,    i, text, in_list, in_verbatim) {
  lead_done = 1
  if (lead_count == 0) return
  if (command != "") print "/// " command
  for (i = 1; i <= lead_count; ++i) {
    text = lead[i]
    if (text ~ /^  / && !in_list) {
      if (!in_verbatim) print "///\n/// ~~~{.unparsed}"
      in_verbatim = 1
    } else {
      if (in_verbatim) print "/// ~~~"
      in_verbatim = 0
      if (text == "") in_list = 0
      else if (text ~ /^- /) in_list = 1
      else if (text !~ /^  /) in_list = 0
      gsub(/@/, "\\@", text)
      gsub(/ ::/, " \\::", text)
    }
    print (text == "" ? "///" : "/// " text)
  }
  if (in_verbatim) print "/// ~~~"
}
