#pragma once

// The X requests the private screen and its tray both make, for their own sources only.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace varrow::test::xcb {

// The atom named `name`, made if the server has none yet; 0 when the server did not answer.
inline uint32_t atom(xcb_connection_t* connection, std::string_view name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr);
    const uint32_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
}

// Sends a client message of `type` about `window`, with `data` as its five 32-bit values, to
// `destination` (to the clients that selected `eventMask` there; with none, to its owner).
inline void sendMessage(xcb_connection_t* connection, uint32_t destination, uint32_t window,
                        uint32_t type, uint32_t eventMask, const uint32_t (&data)[5])
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof data);
    xcb_send_event(connection, 0, destination, eventMask, reinterpret_cast<const char*>(&message));
}

} // namespace varrow::test::xcb
