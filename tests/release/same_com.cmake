# LINEA.COM made again by another g++ (COMPILER, Debian's i686 cross compiler, which a
# machine that is not x86 builds it with) in BUILD, and compared byte for byte with
# REFERENCE, the one this build made:
#   cmake -DSOURCE=... -DBUILD=... -DCOMPILER=... -DREFERENCE=... -P same_com.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/dos.toolchain.cmake -DBUILD_TESTING=OFF
          -DLINEA_DOS_CXX=${COMPILER}
  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD}/LINEA.COM ${REFERENCE}
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "LINEA.COM by ${COMPILER} differs from ${REFERENCE}")
endif()
message(STATUS "LINEA.COM by ${COMPILER} is byte for byte ${REFERENCE}")
