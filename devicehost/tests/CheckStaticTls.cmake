# Fails when the shared library reaches thread-local variables through __tls_get_addr. The driver
# host library is loaded at run time: its thread-local variables keep to the static TLS room
# (initial-exec), which a dynamic lookup would show as an import of __tls_get_addr.
execute_process(COMMAND nm -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
if(symbols MATCHES "__tls_get_addr")
    message(FATAL_ERROR "${LIBRARY} reaches thread-local variables through __tls_get_addr: give them the "
                        "initial-exec model")
endif()
message(STATUS "no dynamic TLS lookups in ${LIBRARY}")
