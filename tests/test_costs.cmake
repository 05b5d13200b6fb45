# Read by ctest once the discovered tests are declared: the slowest ones start first, so a parallel
# run does not end waiting on one of them (the window's tests run alone: tests/CMakeLists.txt). A
# test without a cost here goes by the time ctest recorded for it (Testing/Temporary/
# CTestCostData.txt; scripts/test keeps it between build folders).
foreach(test IN LISTS qbh_unit_tests_TESTS qbh_integration_tests_TESTS)
  if(test MATCHES "^(MariaDbInstall|MariaDbInitialise|RealTunnel)")
    # A real MariaDB installed and initialised, or a tunnel between network namespaces.
    set_tests_properties("${test}" PROPERTIES COST 20)
  elseif(test MATCHES "^(MariaDb|Database|Catalogue|ClientRunner|Provisioning)|ThroughInvoke\\.")
    # A real MariaDB server, or the application driven as a process.
    set_tests_properties("${test}" PROPERTIES COST 10)
  endif()
endforeach()
