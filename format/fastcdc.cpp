#include "format/fastcdc.h"

namespace upd::format {

std::size_t fastcdc_cut(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  return fastcdc_cut_with(data.size(), [bytes](std::size_t k) { return bytes[k]; });
}

}  // namespace upd::format
