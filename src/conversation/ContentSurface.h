#pragma once

namespace nemba {

// What the chat window's detail area shows: the active chat's transcript and
// composer, or the routines surface.
enum class ContentSurface { chat, routines };

} // namespace nemba
