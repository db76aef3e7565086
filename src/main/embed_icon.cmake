# Writes the tray icon's PNG bytes as a C++ array (empty when the icon file is absent).
set(bytes "")
if(IN AND EXISTS "${IN}")
  file(READ "${IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()
file(WRITE "${OUT}.tmp" "#include <cstddef>\n#include <cstdint>\nnamespace bx {\nextern const std::uint8_t tray_icon_png[];\nextern const std::size_t tray_icon_png_size;\nconst std::uint8_t tray_icon_png[] = {${bytes} 0};\nconst std::size_t tray_icon_png_size = sizeof(tray_icon_png) - 1;\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
