// The page of dgi web and its style and script, built into dgi from
// host/web/ (index.html, panel.css, panel.js): nothing is read from disk
// or fetched from elsewhere.
#pragma once

namespace dgi {

extern const char* const kWebIndexHtml;
extern const char* const kWebPanelCss;
extern const char* const kWebPanelJs;

}  // namespace dgi
