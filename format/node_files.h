// The files of an update node, below its base URL (and below a publisher's node folder):
//
//   <channel>/feed-<platform>.json            the channel's feed
//   <channel>/manifest-<build>-<platform>.json one build's manifest
//   <channel>/notes-<build>.json               one build's release notes
//   <document>.sig                             the signature of any of these documents
//   chunks/<first two hex digits>/<hash>.zst   a chunk, named by its content hash
//   patches/<first two hex digits>/<hash>.zst  a binary patch, named by the hash of its
//                                              own bytes (a manifest's `patches`)
//
// The updater and the publisher both take these names from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace upd::format {

// The platform name of the feeds and manifests when none is given.
inline constexpr const char* kDefaultPlatform = "win32-x64";

std::string feed_file_name(std::string_view platform);
std::string feed_path(std::string_view channel, std::string_view platform);
std::string manifest_name_for_build(std::uint64_t build, std::string_view platform);
std::string notes_file_name(std::uint64_t build);
std::string signature_path(std::string_view document_path);
// `hash` must have passed is_chunk_hash (chunk_store.h).
std::string chunk_path(std::string_view hash);
// `hash` must have passed is_chunk_hash (chunk_store.h).
std::string patch_path(std::string_view hash);

}  // namespace upd::format
