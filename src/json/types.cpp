/*
 * Creates a received record's shared memory with one reference and frees it.
 */
#include "json/types.h"

namespace gw::json {

Received::Received(Memory memory) : m_shared(new Shared{std::move(memory), {1}}) {}

void Received::free(const Shared* shared) noexcept { delete shared; }

}  // namespace gw::json
