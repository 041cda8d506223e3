#pragma once
// The worker core's client for the worker's loopback endpoint: one plain HTTP/1.1 exchange
// per call over a fresh connection to 127.0.0.1, written and read by hand. No retries.
// Each time limit bounds one socket operation (the connect, each write, each read).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chat/chat.hpp"
#include "status/status.hpp"

namespace nurv::http {

// GET /status: the worker's own status, or an error text.
std::expected<SidecarStatus, std::string> get_status(std::uint16_t port, std::string_view token,
                                                     std::chrono::nanoseconds limit);

// POST /revoke: success only on the status code text "200"; otherwise an error text.
std::expected<void, std::string> post_revoke(std::uint16_t port, std::string_view token,
                                             std::chrono::nanoseconds limit);

// POST /chat: the worker's reply, or a ChatError. The connect is bounded by at most 5 s.
std::expected<WorkerChatResult, ChatError> post_chat(std::uint16_t port, std::string_view token,
                                                     std::span<const WorkerChatMessage> messages,
                                                     std::chrono::nanoseconds limit);

// Judging the complete received bytes of each operation's reply.
std::expected<SidecarStatus, std::string> judge_status_reply(std::string_view received);
std::expected<void, std::string> judge_revoke_reply(std::string_view received);
std::expected<WorkerChatResult, ChatError> judge_chat_reply(std::string_view received);

// A chat reply's status code text as a number: optional "+", one or more ASCII digits,
// at most 65,535.
std::optional<std::uint16_t> parse_status_code(std::string_view text);

}  // namespace nurv::http
