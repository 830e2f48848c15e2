# RXTRACE.COM (bench/dos-receive): LINEA.COM's objects without app/main, and a probe that
# counts the receive path's instructions with the trap flag. Included by
# platform/dos/CMakeLists.txt, whose compile and link functions it uses.
set(RXTRACE_DIR ${CMAKE_SOURCE_DIR}/bench/dos-receive)
set(RXTRACE_OBJECTS ${LINEA_DOS_OBJECTS})
list(FILTER RXTRACE_OBJECTS EXCLUDE REGEX "app_main\\.cpp\\.o$")
linea_dos_compile(RXTRACE_OBJECTS ${RXTRACE_DIR}/rxtrace.cpp ${RXTRACE_DIR}/trace_step.S)
linea_dos_link(rxtrace_com ${CMAKE_BINARY_DIR}/RXTRACE.COM rxtrace ${RXTRACE_OBJECTS})
# The objects it shares with LINEA.COM are built once, by linea_com: two targets running the
# same compile rules at once would rewrite an object while the other links it.
add_dependencies(rxtrace_com linea_com)
