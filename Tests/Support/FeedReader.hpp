#pragma once
// Hands bytes to a request reader the way a connection's reads do: into the room the reader offers, in as
// many steps as that room takes.

#include "Framework/Http/RequestReader.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

inline void feedReader(fw::http::RequestReader& reader, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        auto room = reader.prepare();
        const std::size_t k = std::min(room.size(), bytes.size() - done);
        std::memcpy(room.data(), bytes.data() + done, k);
        reader.commit(k);
        done += k;
    }
}
