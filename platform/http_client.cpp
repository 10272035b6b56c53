/*
 * Keeps each thread's largest handed-back body and lends its memory to the next body whose limit
 * fits.
 */
#include "platform/http_client.h"

#include <utility>

namespace upd::platform {
namespace {

thread_local std::string handed_back;

}  // namespace

void HttpClient::give_back(std::string&& body) {
  if (body.capacity() > handed_back.capacity()) handed_back = std::move(body);
}

void HttpClient::make_room(std::string& body, std::size_t limit) {
  if (handed_back.capacity() >= limit) {
    body = std::exchange(handed_back, std::string());
    // Old bytes go; the capacity stays.
    body.clear();
    return;
  }
  body.reserve(limit);
}

}  // namespace upd::platform
