# The version of the Debian packages, from git describe, and the commit and date their changelogs name:
# NORVALE_PACKAGE_VERSION, NORVALE_PACKAGE_COMMIT, NORVALE_PACKAGE_DATE.

# A tag vX.Y.Z gives X.Y.Z, or X.Y.Z+N.gHASH N commits later; without a tag, 0~N.gHASH (N commits in all),
# which sorts before any tagged release.
function(norvale_package_version out)
  execute_process(COMMAND git describe --tags --match "v[0-9]*" --long --abbrev=7
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE described
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tagged)
  if(tagged EQUAL 0 AND described MATCHES "^v([0-9][0-9A-Za-z.]*)-([0-9]+)-g([0-9a-f]+)$")
    if(CMAKE_MATCH_2 EQUAL 0)
      set(version ${CMAKE_MATCH_1})
    else()
      set(version "${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
    endif()
  else()
    execute_process(COMMAND git rev-list --count HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND git describe --always --abbrev=7 WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT count MATCHES "^[0-9]+$" OR NOT commit MATCHES "^[0-9a-f]+$")
      set(count 0)
      set(commit unknown)
    endif()
    set(version "0~${count}.g${commit}")
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

norvale_package_version(NORVALE_PACKAGE_VERSION)

# A native package's changelog has one entry: the commit it was built from, dated by that commit.
execute_process(COMMAND git log -1 --format=%h%n%aD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REPLACE "\n" ";" head "${head};")
list(GET head 0 NORVALE_PACKAGE_COMMIT)
list(GET head 1 NORVALE_PACKAGE_DATE)
if(NOT NORVALE_PACKAGE_DATE)
  string(TIMESTAMP NORVALE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
