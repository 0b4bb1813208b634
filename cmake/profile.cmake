# The vendor profile: values an operator's build sets and the source never spells out.
# The defaults point at the demo operator on loopback.
set(POSTERN_MAKER_HOST "postern.localhost" CACHE STRING "Host name of the maker's web site")
set(POSTERN_BOX_TITLE "Postern" CACHE STRING "Title of the launcher's message boxes")
configure_file(${CMAKE_CURRENT_LIST_DIR}/profile.h.in ${CMAKE_BINARY_DIR}/generated/postern/profile.h @ONLY)
