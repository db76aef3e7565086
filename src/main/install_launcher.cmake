# Installs the desktop launcher (run by `cmake --install`, which knows the final prefix only then): named
# <short name>.desktop like the login entry the program writes, with Exec naming the installed program by
# its absolute path, so it starts without the prefix on PATH. Exec is quoted by the Desktop Entry rules.
# BX_LAUNCHER_IN: the template; BX_LAUNCHER_OUT: the file written; BX_BINDIR, BX_DATADIR: as
# GNUInstallDirs gives them. Runs inside the install script, so its own names start with bx_.
foreach(bx_dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${BX_${bx_dir}}")
    set(bx_full_${bx_dir} "${BX_${bx_dir}}")
  else()
    set(bx_full_${bx_dir} "${CMAKE_INSTALL_PREFIX}/${BX_${bx_dir}}")
  endif()
endforeach()

# Exec values for the program and for the capture starter beside it (the "Capture Region" action hands
# over to a running instance without loading the program's libraries).
foreach(bx_name brevix brevix-capture)
  set(bx_exec "${bx_full_BINDIR}/${bx_name}")
  if(bx_exec MATCHES "[\n\r\t]")
    message(FATAL_ERROR "a launcher cannot name a program whose path holds a line break or tab: ${bx_exec}")
  endif()
  string(REPLACE "%" "%%" bx_exec "${bx_exec}")  # a lone % would start a field code
  if(bx_exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
    foreach(bx_c "\\" "\"" "`" "$")
      string(REPLACE "${bx_c}" "\\${bx_c}" bx_exec "${bx_exec}")
    endforeach()
    set(bx_exec "\"${bx_exec}\"")
  endif()
  string(REPLACE "\\" "\\\\" bx_exec "${bx_exec}")  # the key file's own escape
  if(bx_name STREQUAL "brevix")
    set(BX_EXEC "${bx_exec}")
  else()
    set(BX_CAPTURE_EXEC "${bx_exec}")
  endif()
endforeach()

configure_file("${BX_LAUNCHER_IN}" "${BX_LAUNCHER_OUT}" @ONLY)
file(INSTALL DESTINATION "${bx_full_DATADIR}/applications" TYPE FILE FILES "${BX_LAUNCHER_OUT}")
# Earlier versions installed the launcher under the identifier: both would show the program twice.
file(REMOVE "$ENV{DESTDIR}${bx_full_DATADIR}/applications/com.brevix.desktop.desktop")
