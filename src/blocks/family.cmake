# The module's part of the data-block family: RefCount, the abstract blocks,
# TiltData, PositionBlock and the time accessors of host blocks. These are
# built into the host library (src/hostlib), not into quevlan_module, so that
# the process holds one RefCount semaphore and one copy of every block
# class's type information, shared by the host and every plug-in it loads.
# A new source of the block family goes here; the typed clients and the
# rest of src/blocks stay module code.
set(QUEVLAN_BLOCK_FAMILY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ref_count.cpp
  ${CMAKE_CURRENT_LIST_DIR}/abstract_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tilt_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/position_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_block_times.cpp)
