# Build time: a family made by `vorlek-home init` in DIR, and the settings
# block of a program built for it (its address LAN, its pin and update key,
# the download address DOWNLOAD) written to OUT from TEMPLATE.
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${HOME_BIN} init ${DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vorlek-home init ${DIR} failed: ${rc}")
endif()
string(REGEX MATCH "pin: ([0-9a-f]+)" _ "${out}")
set(BLOCK_CERT_PIN ${CMAKE_MATCH_1})
string(REGEX MATCH "update-key: ([0-9a-f]+)" _ "${out}")
set(BLOCK_UPDATE_KEY ${CMAKE_MATCH_1})
set(BLOCK_SERVER_ADDR ${LAN})
set(BLOCK_RELAY_URL "")
set(BLOCK_DOWNLOAD_URL ${DOWNLOAD})
configure_file(${TEMPLATE} ${OUT} @ONLY)
