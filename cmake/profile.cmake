# The vendor profile: values an operator's build sets and the source never spells out.
# The defaults point at the demo operator on loopback.
set(POSTERN_MAKER_HOST "postern.localhost" CACHE STRING "Host name of the maker's web site")
set(POSTERN_BOX_TITLE "Postern" CACHE STRING "Title of the launcher's message boxes")

# TLS: certificates are always verified; a PEM file named here is trusted besides the system's
# store (an operator's own CA).
set(POSTERN_CA_FILE "" CACHE STRING "Extra CA certificate file (PEM) for HTTPS, besides the system's")
# The public address and region services, by lookup method: the front page of the IP-echo site
# for method 0, the scheme, host and port of the service for methods 1 to 7.
set(POSTERN_ADDRESS_LOOKUP_0 "http://${POSTERN_MAKER_HOST}/" CACHE STRING "IP-echo front page (lookup method 0)")
set(POSTERN_ADDRESS_LOOKUP_1 "http://${POSTERN_MAKER_HOST}" CACHE STRING "JSON geolocation API (lookup method 1)")
set(POSTERN_ADDRESS_LOOKUP_2 "https://${POSTERN_MAKER_HOST}" CACHE STRING "Plain-text address echo (lookup method 2)")
set(POSTERN_ADDRESS_LOOKUP_3 "http://${POSTERN_MAKER_HOST}" CACHE STRING "JSON address API (lookup method 3)")
set(POSTERN_ADDRESS_LOOKUP_4 "http://${POSTERN_MAKER_HOST}" CACHE STRING "GBK JSON address API (lookup method 4)")
set(POSTERN_ADDRESS_LOOKUP_5 "https://${POSTERN_MAKER_HOST}" CACHE STRING "HTML address page (lookup method 5)")
set(POSTERN_ADDRESS_LOOKUP_6 "https://${POSTERN_MAKER_HOST}" CACHE STRING "Plain-text address echo (lookup method 6)")
set(POSTERN_ADDRESS_LOOKUP_7 "https://${POSTERN_MAKER_HOST}" CACHE STRING "JSON address API (lookup method 7)")
# The operator's catalogue: its database and its web interface. The defaults match the demo
# operator that the demo command starts on loopback; an operator's build overrides each of them
# with -D (for instance -DPOSTERN_CATALOGUE_PASSWORD=...). The password is a secret: it goes
# into the launcher only, and nothing prints or logs it.
set(POSTERN_CATALOGUE_HOST "127.0.0.1" CACHE STRING "Catalogue database host (empty: web interface only)")
set(POSTERN_CATALOGUE_PORT "3306" CACHE STRING "Catalogue database port")
set(POSTERN_CATALOGUE_USER "postern_demo" CACHE STRING "Catalogue database user")
set(POSTERN_CATALOGUE_PASSWORD "postern-demo" CACHE STRING "Catalogue database password (a secret)")
set(POSTERN_CATALOGUE_DATABASE "postern_demo" CACHE STRING "Catalogue database name")
set(POSTERN_WEB_BASE "http://127.0.0.1:8018" CACHE STRING "Catalogue web interface, without a trailing /")
set(POSTERN_COMPONENT_BASE "http://127.0.0.1:8018/files/" CACHE STRING "Base address of the component list (files.json is appended to it)")
# The page-statistics snippets of the operator branding: the statistics host, and the site ids
# of the snippets for operators 1, 5 and 6.
set(POSTERN_STATISTICS_HOST "statistics.${POSTERN_MAKER_HOST}" CACHE STRING "Host of the page-statistics script")
set(POSTERN_STATISTICS_SITE_1 "1000000001" CACHE STRING "Statistics site id of operator 1")
set(POSTERN_STATISTICS_SITE_5 "1000000005" CACHE STRING "Statistics site id of operator 5")
set(POSTERN_STATISTICS_SITE_6 "1000000006" CACHE STRING "Statistics site id of operator 6")
# The link behind the logo of operator 1's branding (the other operators' logos have none).
set(POSTERN_LOGO_LINK_1 "http://${POSTERN_MAKER_HOST}/" CACHE STRING "Link of operator 1's logo")
# The operator's real-name service, which checks the full name and identity-card number of every
# registration: its scheme, host and port (the path is the launcher's own). Identity data goes
# there only over https, or over http to this machine (the demo).
set(POSTERN_REALNAME_BASE "${POSTERN_WEB_BASE}" CACHE STRING "Real-name service: scheme, host and port, without a trailing /")
# Self-updates: with an Ed25519 public key here (64 hexadecimal digits, as `postern-tool sign`
# prints it), the launcher starts a new launcher only with a valid signature beside it (its
# address + ".sig"). Empty: no signature is asked for.
set(POSTERN_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key (64 hex digits) that signs launcher updates; empty: none")
if(NOT POSTERN_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT POSTERN_UPDATE_PUBLIC_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "POSTERN_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${POSTERN_UPDATE_PUBLIC_KEY}" postern_key_length)
if(NOT postern_key_length EQUAL 0 AND NOT postern_key_length EQUAL 64)
  message(FATAL_ERROR "POSTERN_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/profile.h.in ${CMAKE_BINARY_DIR}/generated/postern/profile.h @ONLY)
