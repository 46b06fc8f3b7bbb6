# The bare WebKitGTK window that the window benchmarks (bench/window_bench.py) compare against.
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.c)
target_link_libraries(bare_window PRIVATE PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::SOUP)
