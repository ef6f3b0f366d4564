/* The host headers must stay plain C. */
#include "dgi_host.h"
#include "dgi_hostui.h"

int dgi_host_header_c_words(void) {
  DgiResponse r;
  ServerParams p;
  DgiRequest q;
  (void)p;
  (void)q;
  return (int)(sizeof r / sizeof(int32_t));
}

int dgi_hostui_header_c_default(void) { return (int)DGI_DefaultButton(DGI_MB_YESNO | DGI_MB_DEFBUTTON2); }
