#include "support/screen/TrayHost.h"
#include "support/screen/Xcb.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace varrow::test {

namespace {

constexpr uint32_t requestDock = 0; // the tray protocol's SYSTEM_TRAY_REQUEST_DOCK
constexpr uint16_t iconSize = 24;

} // namespace

TrayHost::TrayHost(const std::string& display)
{
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint32_t selection = xcb::atom(m_connection, "_NET_SYSTEM_TRAY_S0");
    const uint32_t manager = xcb::atom(m_connection, "MANAGER");
    m_opcode = xcb::atom(m_connection, "_NET_SYSTEM_TRAY_OPCODE");
    m_stop = xcb::atom(m_connection, "VARROW_TEST_TRAY_STOP");
    if (selection == 0 || manager == 0 || m_opcode == 0 || m_stop == 0) {
        return;
    }
    // A strip along the top of the screen, where a panel would be.
    m_window = xcb_generate_id(m_connection);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0,
                      iconSize * 8, iconSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_connection, m_window);
    xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    const bool owned = owner != nullptr && owner->owner == m_window;
    std::free(owner);
    if (!owned) {
        return;
    }
    // What a tray announces as it starts: clients listening on the root window look it up.
    xcb::sendMessage(m_connection, screen->root, screen->root, manager,
                     XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                     {XCB_CURRENT_TIME, selection, m_window, 0, 0});
    xcb_flush(m_connection);
    m_server = std::thread([this] { serve(); });
    m_ready = true;
}

TrayHost::~TrayHost()
{
    if (m_server.joinable()) {
        // To the window's own client, which is this one: the server thread ends on it.
        xcb::sendMessage(m_connection, m_window, m_window, m_stop, XCB_EVENT_MASK_NO_EVENT,
                         {0, 0, 0, 0, 0});
        xcb_flush(m_connection);
        m_server.join();
    }
    if (m_connection != nullptr) {
        if (m_window != 0) {
            xcb_destroy_window(m_connection, m_window);
            xcb_flush(m_connection);
        }
        xcb_disconnect(m_connection);
    }
}

void TrayHost::serve()
{
    while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
        const bool message = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message && client->type == m_stop) {
            std::free(event);
            return;
        }
        // A window asked for again stays where it is.
        if (message && client->type == m_opcode && client->data.data32[1] == requestDock &&
            m_icons.insert(client->data.data32[2]).second) {
            const uint32_t icon = client->data.data32[2];
            const int slot = m_docked.load();
            // In the save-set, as the protocol asks: an icon outlives the tray that ends, back
            // on the root window, rather than being destroyed with it.
            xcb_change_save_set(m_connection, XCB_SET_MODE_INSERT, icon);
            xcb_reparent_window(m_connection, icon, m_window, int16_t(slot * iconSize), 0);
            xcb_map_window(m_connection, icon);
            // Done by the server before it is counted, so that what looks next finds it docked.
            std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                                nullptr));
            m_docked.fetch_add(1);
        }
        std::free(event);
    }
}

} // namespace varrow::test
