# Installs the build into a fresh temporary prefix and runs the installed
# headless client from a folder outside the source and build trees: it must
# find its resources under <prefix>/share/quorvel (no missing clips or
# icons), and the desktop entry and icon must sit where freedesktop menus look.
#   cmake -DBUILD_DIR=<build> -DPROGRAM=quorvel-headless -P InstallAndRun.cmake
string(RANDOM LENGTH 10 _tag)
set(_tmp "$ENV{TMPDIR}")
if(NOT _tmp)
  set(_tmp "/tmp")
endif()
set(prefix "${_tmp}/quorvel-install-${_tag}")

function(fail message)
  file(REMOVE_RECURSE "${prefix}")
  message(FATAL_ERROR "${message}")
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}): ${err}")
endif()

foreach(f bin/${PROGRAM}
          bin/quorvel-shopcheck
          share/quorvel/Images/icon_shop_on.png
          share/quorvel/Audio/bgm10.ogg
          share/quorvel/page-kit/quorvel-page-kit.js
          share/quorvel/page-kit/quorvel-page-kit.d.ts
          share/applications/net.quorvel.Client.desktop
          share/metainfo/net.quorvel.Client.metainfo.xml)
  if(NOT EXISTS "${prefix}/${f}")
    fail("the install lacks ${f}")
  endif()
endforeach()
file(READ "${prefix}/share/applications/net.quorvel.Client.desktop" entry)
# StartupWMClass is the class of the client's window (WM_CLASS "quorvel",
# "Quorvel"), so the desktop ties the window to this entry.
foreach(line "Type=Application" "Exec=quorvel" "Icon=net.quorvel.Client" "StartupWMClass=Quorvel")
  string(FIND "${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    fail("the desktop entry lacks the line ${line}")
  endif()
endforeach()
foreach(key "Name[ja]=" "Comment[ja]=")
  string(FIND "${entry}" "\n${key}" at)
  if(at EQUAL -1)
    fail("the desktop entry lacks ${key}")
  endif()
endforeach()

# The AppStream metainfo is valid (without the network: its addresses are
# not fetched), names the desktop entry, and has the Japanese name and summary.
find_program(APPSTREAMCLI appstreamcli)
if(NOT APPSTREAMCLI)
  fail("appstreamcli is not installed (scripts/setup installs it)")
endif()
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${prefix}/share/metainfo/net.quorvel.Client.metainfo.xml"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("appstreamcli validate refused the metainfo (${rc}): ${out}${err}")
endif()
file(READ "${prefix}/share/metainfo/net.quorvel.Client.metainfo.xml" meta)
foreach(part "<launchable type=\"desktop-id\">net.quorvel.Client.desktop</launchable>" "<name xml:lang=\"ja\">"
        "<summary xml:lang=\"ja\">" "<content_rating type=\"oars-1.1\">" "<screenshot type=\"default\">" "<release ")
  string(FIND "${meta}" "${part}" at)
  if(at EQUAL -1)
    fail("the metainfo lacks ${part}")
  endif()
endforeach()

# The icon at every size of the freedesktop icon theme, each file a PNG of
# the size its folder names (width and height at bytes 16 to 23).
foreach(size 16 22 24 32 48 64 96 128 256 512)
  set(icon "${prefix}/share/icons/hicolor/${size}x${size}/apps/net.quorvel.Client.png")
  if(NOT EXISTS "${icon}")
    fail("the install lacks the ${size}x${size} icon")
  endif()
  file(READ "${icon}" head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 magic)
  string(SUBSTRING "${head}" 32 16 dims)
  math(EXPR want_w "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" want_w "${want_w}")
  string(LENGTH "${want_w}" n)
  while(n LESS 8)
    string(PREPEND want_w "0")
    math(EXPR n "${n} + 1")
  endwhile()
  string(TOLOWER "${want_w}${want_w}" want)
  if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT dims STREQUAL want)
    fail("the ${size}x${size} icon is not a ${size}x${size} PNG (header ${head})")
  endif()
endforeach()

# Run from the prefix, in a folder of its own; QUORVEL_RESOURCES pointing
# nowhere shows that the installed files are the ones found.
file(MAKE_DIRECTORY "${prefix}/run")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env QUORVEL_RESOURCES=/nonexistent
                        "${prefix}/bin/${PROGRAM}" --frames 3 --data-dir "${prefix}/run/data"
                WORKING_DIRECTORY "${prefix}/run"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed ${PROGRAM} failed (${rc}): ${out}${err}")
endif()
string(FIND "${out}" "music started 1 times" music)
string(FIND "${out}${err}" "missing" missing)
if(music EQUAL -1 OR NOT missing EQUAL -1)
  fail("the installed ${PROGRAM} did not find its resources:\n${out}${err}")
endif()

# The operator's shop checker is installed with the client and explains itself.
execute_process(COMMAND "${prefix}/bin/quorvel-shopcheck" --help
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "--session-id" session)
if(NOT rc EQUAL 0 OR session EQUAL -1)
  fail("the installed quorvel-shopcheck --help failed (${rc}): ${out}${err}")
endif()

# Its store signing key is the installed one (beside the program, not the
# source tree's), and without one it says where it looked.
string(FIND "${out}" "${prefix}/share/quorvel/sandbox/store/store-private-key.pem" key)
if(key EQUAL -1)
  fail("the installed quorvel-shopcheck does not take the installed signing key:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env QUORVEL_SANDBOX_DIR=${prefix}/no-sandbox
                        "${prefix}/bin/quorvel-shopcheck" --session-id 0123
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "no store signing key found (looked for ${prefix}/no-sandbox/store/store-private-key.pem)" where)
if(NOT rc EQUAL 2 OR where EQUAL -1)
  fail("quorvel-shopcheck without a signing key did not say where it looked (${rc}):\n${err}")
endif()

# Without the installed files it says where it looked: under the prefix.
file(REMOVE_RECURSE "${prefix}/share/quorvel/Audio")
execute_process(COMMAND "${prefix}/bin/${PROGRAM}" --frames 1 --data-dir "${prefix}/run/data"
                WORKING_DIRECTORY "${prefix}/run" OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "missing under ${prefix}/share/quorvel/Audio" where)
if(where EQUAL -1)
  fail("the installed ${PROGRAM} did not look under its prefix:\n${err}")
endif()

file(REMOVE_RECURSE "${prefix}")
message(STATUS "installed into ${prefix} and ran ${PROGRAM} from there")
