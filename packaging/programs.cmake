# The installed programs and their manual pages (kept beside each program's
# code). kor_man_page(PROGRAM VAR) sets VAR to the page's source path.
set(KOR_PKG_PROGRAMS Tarvik korasm kasm88 kasm86 kasm57 kasm56 klink88 klink57 romcast ko2ka korsim korrun)
# Second names of a program: installed as links to it, with links to its page.
set(KOR_PKG_ALIASES klink86=klink88 klink56=klink57)

function(kor_man_page prog var)
  if(prog MATCHES "^kasm")
    set(p tools/asm/kasm88.1)
  elseif(prog MATCHES "^klink")
    set(p tools/link/klink88.1)
  elseif(prog STREQUAL "korasm" OR prog STREQUAL "romcast" OR prog STREQUAL "ko2ka")
    set(p tools/${prog}/${prog}.1)
  elseif(prog STREQUAL "korsim")
    set(p sim/korsim.1)
  elseif(prog STREQUAL "korrun")
    set(p ide/korrun/korrun.1)
  elseif(prog STREQUAL "Tarvik")
    set(p ide/control/Tarvik.1)
  else()
    message(FATAL_ERROR "no manual page known for ${prog}")
  endif()
  set(${var} ${CMAKE_SOURCE_DIR}/${p} PARENT_SCOPE)
endfunction()
