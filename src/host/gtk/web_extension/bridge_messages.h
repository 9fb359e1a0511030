// What the panel's web-process extension and the user-interface process say to each other.
#pragma once

//  A call: the user message kCallMessage with parameters (b top frame, s the calling document's
//  own address as the engine has it when the call is made, s the page interface's JSON). Its
//  reply: a message whose parameter is the reply JSON the page interface reads ({"ok":...}).

namespace orvella::host::web_extension {

inline constexpr const char* kCallMessage = "orvella-call";
inline constexpr const char* kReplyMessage = "orvella-reply";
inline constexpr const char* kCallParameters = "(bss)";
// The window property the page interface takes the sender from (and deletes).
inline constexpr const char* kSenderName = "__orvella_send";
// The sender's property with its document's token (32 lowercase hex digits), which the page
// interface takes instead of drawing one from the window's `crypto`.
inline constexpr const char* kSenderTokenName = "token";
// File name of the extension in its folder.
inline constexpr const char* kFileName = "liborvella-page-bridge.so";

inline constexpr const char* kNoAnswerReply = R"({"ok":false,"error":"the panel did not answer the call"})";
inline constexpr const char* kNotAStringReply = R"({"ok":false,"error":"bridge message is not a string"})";

}  // namespace orvella::host::web_extension
