# Renders the manual page PAGE with GROFF as HTML (HTML) and plain ASCII text with CRLF line
# ends (TEXT), for the Windows packages. Run with cmake -P.
execute_process(COMMAND ${GROFF} -man -Thtml ${PAGE}
                OUTPUT_VARIABLE html COMMAND_ERROR_IS_FATAL ANY)
# The time stamp groff writes would make every build's package differ.
string(REGEX REPLACE "<!-- CreationDate:[^\n]*-->\n" "" html "${html}")
file(WRITE ${HTML} "${html}")

# -P-cbou: no escape sequences and no overstriking, so the text is plain.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
