# Build-time settings of Vorlek.exe (and of the native client code in tests).
set(VORLEK_SERVER_ADDR "192.168.1.10:8094" CACHE STRING "Home server LAN address (host:port)")
set(VORLEK_RELAY_URL "" CACHE STRING "Relay base URL (wss://...)")
set(VORLEK_CERT_PIN "" CACHE STRING "SHA-256 of the home server's leaf certificate, 64 hex digits")
set(VORLEK_UPDATE_KEY "" CACHE STRING "Ed25519 update-verification public key, 64 hex digits")
set(VORLEK_DOWNLOAD_URL "https://vorlek.example/telecharger" CACHE STRING "Download page shown with invitation codes")
set(VORLEK_VERSION "4" CACHE STRING "Program version text")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)
