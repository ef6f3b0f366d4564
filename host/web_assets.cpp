// The files of host/web/, each made into a raw string literal by
// host/web/embed.cmake at build time.
#include "web_assets.h"

namespace dgi {

const char* const kWebIndexHtml =
#include "web_index.html.inc"
    ;
const char* const kWebPanelCss =
#include "web_panel.css.inc"
    ;
const char* const kWebPanelJs =
#include "web_panel.js.inc"
    ;

}  // namespace dgi
