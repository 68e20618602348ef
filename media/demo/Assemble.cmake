# cmake -DSAMPLE=DIR -DOUT=DIR -DFILES=DLL|REG -P Assemble.cmake
# OUT becomes a copy of SAMPLE with the library and the registry file added to AppFiles: the library registers
# itself ($(DLLSELFREGISTER)), the registry file is merged by its own name. Each line declares its file's size,
# as every line of the list does.
string(REPLACE "|" ";" files "${FILES}")
list(GET files 0 dll)
list(GET files 1 reg)
file(REMOVE_RECURSE ${OUT})
file(COPY ${SAMPLE}/ DESTINATION ${OUT})
file(COPY ${dll} ${reg} DESTINATION ${OUT})

file(STRINGS ${OUT}/SETUP.LST lines)
set(section "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[([^]]*)\\]")
    set(section "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "AppFiles" AND line MATCHES "^File[0-9]+=")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
# The lines are appended at the end of the file, so AppFiles must be its last section.
if(NOT section STREQUAL "AppFiles")
  message(FATAL_ERROR "${SAMPLE}/SETUP.LST does not end with its AppFiles section")
endif()

get_filename_component(dllName ${dll} NAME)
get_filename_component(regName ${reg} NAME)
file(SIZE ${OUT}/${dllName} dllSize)
file(SIZE ${OUT}/${regName} regSize)
math(EXPR n1 "${count} + 1")
math(EXPR n2 "${count} + 2")
file(APPEND ${OUT}/SETUP.LST
  "File${n1}=1,,${dllName},${dllName},$(AppPath),$(DLLSELFREGISTER),,12/1/1997,${dllSize}\n"
  "File${n2}=1,,${regName},${regName},$(AppPath),${regName},,12/1/1997,${regSize}\n")
