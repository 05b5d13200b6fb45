# SQLCipher 4 (the encrypted SQLite engine under the application's databases) as a static library,
# compiled from the amalgamation that scripts/fetch-sqlcipher keeps in a cache folder outside the
# source tree. Debian's libsqlcipher is too old (3.x file format, no UPSERT or RETURNING).
set(QBH_SQLCIPHER_DIR "" CACHE PATH
    "Folder with the SQLCipher amalgamation (sqlite3.c, sqlite3.h); empty: fetched by scripts/fetch-sqlcipher")

set(qbh_sqlcipher_dir "${QBH_SQLCIPHER_DIR}")
if(NOT qbh_sqlcipher_dir)
  # The script answers at once from its cache and fetches (checksum first) only when the cache is empty.
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlcipher
    OUTPUT_VARIABLE qbh_sqlcipher_dir
    RESULT_VARIABLE qbh_sqlcipher_fetch
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT qbh_sqlcipher_fetch EQUAL 0)
    message(FATAL_ERROR "scripts/fetch-sqlcipher failed (${qbh_sqlcipher_fetch}); run it by hand to see why")
  endif()
endif()
if(NOT EXISTS "${qbh_sqlcipher_dir}/sqlite3.c" OR NOT EXISTS "${qbh_sqlcipher_dir}/sqlite3.h")
  message(FATAL_ERROR "No SQLCipher amalgamation in '${qbh_sqlcipher_dir}'")
endif()
message(STATUS "SQLCipher amalgamation: ${qbh_sqlcipher_dir}")

add_library(qbh_sqlcipher STATIC ${qbh_sqlcipher_dir}/sqlite3.c)
set_target_properties(qbh_sqlcipher PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
target_include_directories(qbh_sqlcipher SYSTEM PUBLIC ${qbh_sqlcipher_dir})
# SQLITE_HAS_CODEC also for the users of sqlite3.h, so the key functions are declared.
target_compile_definitions(qbh_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_TEMP_STORE=2
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_THREADSAFE=1
    _GNU_SOURCE
    HAVE_STDINT_H)
# Third-party code: our warning flags do not apply to it, nor the sanitizer and fuzz builds'
# instrumentation (SQLite's own fuzzing is not ours, and instrumented this one unit took longer than
# the rest of the library). Compiled alike in every gcc build, it comes from the compiler cache in all
# but the first.
target_compile_options(qbh_sqlcipher PRIVATE -w)
if(QBH_INSTRUMENTATION)
  get_target_property(qbh_sqlcipher_options qbh_sqlcipher COMPILE_OPTIONS)
  list(REMOVE_ITEM qbh_sqlcipher_options ${QBH_INSTRUMENTATION})
  set_target_properties(qbh_sqlcipher PROPERTIES COMPILE_OPTIONS "${qbh_sqlcipher_options}")
endif()
target_link_libraries(qbh_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
