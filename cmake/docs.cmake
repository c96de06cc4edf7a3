# Turns one document into its installed form, run as
#   cmake -DMODE=... -DIN=file -DOUT=file [-DGROFF=groff] -P docs.cmake
# MODE gzip:   compressed as Debian ships documents (gzip -9n: the most
#              compression, no name or time in the header, the same bytes
#              every time).
# MODE crlf:   a text file with CRLF line ends, as Windows editors want it.
# MODE manual: a manual page rendered as plain text (no bold or underline
#              by overstriking), with CRLF line ends.
# MODE debian-changelog: CHANGELOG.md in the form of a Debian change log,
#              compressed as for gzip. Each "## VERSION (YYYY-MM-DD)" heading
#              opens an entry, its lines follow indented by two spaces, and
#              the entry is signed by MAINTAINER on that date.
# Compresses in into out as Debian ships documents; a failure names shown.
function(gzip_document in out shown)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${in} OUTPUT_FILE ${out} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${shown}: ${_status}")
  endif()
endfunction()

if(MODE STREQUAL "gzip")
  gzip_document(${IN} ${OUT} ${IN})
  return()
endif()

if(MODE STREQUAL "debian-changelog")
  # Day of the week of a date (0 Sunday), for the signature's date.
  function(weekday year month day out)
    set(_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR _m "${month} - 1")
    list(GET _offsets ${_m} _t)
    if(month LESS 3)
      math(EXPR year "${year} - 1")
    endif()
    math(EXPR _d "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${_t} + ${day}) % 7")
    set(${out} ${_d} PARENT_SCOPE)
  endfunction()
  set(_days Sun Mon Tue Wed Thu Fri Sat)
  set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  # The text is worked on whole, never split into a list: its lines hold
  # semicolons and brackets.
  file(READ ${IN} _text)
  string(FIND "${_text}" "\n## " _start)
  string(SUBSTRING "${_text}" ${_start} -1 _text)
  string(REGEX REPLACE "\n+$" "" _text "${_text}")
  string(REGEX REPLACE "\n([^\n])" "\n  \\1" _text "${_text}")
  string(REGEX MATCHALL "\n  ## [0-9][0-9.]* \\([0-9]+-[0-9]+-[0-9]+\\)\n" _headings "${_text}")
  set(_signature "")
  foreach(_heading IN LISTS _headings)
    string(REGEX MATCH "## ([0-9.]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)" _ "${_heading}")
    set(_version ${CMAKE_MATCH_1})
    math(EXPR _year "${CMAKE_MATCH_2}")
    math(EXPR _month "${CMAKE_MATCH_3}")
    math(EXPR _day "${CMAKE_MATCH_4}")
    weekday(${_year} ${_month} ${_day} _weekday)
    list(GET _days ${_weekday} _day_name)
    math(EXPR _m "${_month} - 1")
    list(GET _months ${_m} _month_name)
    string(REPLACE "${_heading}" "${_signature}vantrel (${_version}) unstable; urgency=medium\n" _text
           "${_text}")
    set(_signature "\n -- ${MAINTAINER}  ${_day_name}, ${_day} ${_month_name} ${_year} 00:00:00 +0000\n\n")
  endforeach()
  string(REGEX REPLACE "\n+$" "\n" _signature "${_signature}")
  set(_log "${_text}\n${_signature}")
  file(WRITE ${OUT}.txt "${_log}")
  gzip_document(${OUT}.txt ${OUT} ${OUT})
  return()
endif()

if(MODE STREQUAL "crlf")
  file(READ ${IN} _text)
elseif(MODE STREQUAL "manual")
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
    OUTPUT_VARIABLE _text ERROR_VARIABLE _errors RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _errors STREQUAL "")
    message(FATAL_ERROR "groff ${IN}: ${_status} ${_errors}")
  endif()
else()
  message(FATAL_ERROR "docs.cmake: unknown MODE '${MODE}'")
endif()
string(REPLACE "\r\n" "\n" _text "${_text}")
string(REPLACE "\n" "\r\n" _text "${_text}")
file(WRITE ${OUT} "${_text}")
