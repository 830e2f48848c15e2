# RXTRACE.COM (bench/dos-receive): LINEA.COM's objects without app/main, and a probe that
# counts the receive path's instructions with the trap flag. Included by
# platform/dos/CMakeLists.txt in the DOS build, whose objects and linea_dos_program it uses.
set(RXTRACE_DIR ${CMAKE_SOURCE_DIR}/bench/dos-receive)
# Linked after LINEA.COM's objects, as the probe's own library of objects.
add_library(rxtrace_probe OBJECT ${RXTRACE_DIR}/rxtrace.cpp ${RXTRACE_DIR}/trace_step.S)
linea_dos_program(rxtrace RXTRACE.COM $<TARGET_OBJECTS:linea_dos_parts>
                  $<TARGET_OBJECTS:rxtrace_probe>)
