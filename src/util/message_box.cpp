/*
 * Routes operator messages through one process-wide handler that any thread may replace.
 * ShowMessage copies the handler under the lock and calls it outside, so a handler that blocks on
 * a modal box does not hold up SetMessageHandler.
 */
#include "util/message_box.h"

#include "util/text.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace hygro {
namespace {

std::mutex g_handlerLock;
MessageHandler g_handler; // guarded by g_handlerLock

} // namespace

MsgAnswer ShowMessage(const std::u16string& text, MsgButtons buttons) {
    MessageHandler handler;
    {
        std::lock_guard lock(g_handlerLock);
        handler = g_handler;
    }
    if (handler) return handler(text, buttons);
    std::fprintf(stderr, "hygrolog: %s\n", ToUtf8(text).c_str());
    return AsksYesNo(buttons) ? MsgAnswer::Yes : MsgAnswer::Ok;
}

MsgAnswer ShowMessage(const std::string& utf8Text, MsgButtons buttons) {
    return ShowMessage(ToUtf16(utf8Text), buttons);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard lock(g_handlerLock);
    return std::exchange(g_handler, std::move(handler));
}

} // namespace hygro
