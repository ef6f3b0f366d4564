/*
 * Host UI extension of the POSIX drivers (libferlane.so, libtramvel.so).
 *
 * Linux has no owner window, so a host may hand each driver a DgiHostUi
 * before DDGL_StartServer: the driver then gives it every message box and
 * every start dialog instead of using its defaults. The Windows DLLs do not
 * have this: Windows shows real boxes and dialogs.
 *
 * Message boxes: ShowMessage gets the text, the caption and the Win32
 * MessageBox type bits (buttons, icon, default button) and returns the
 * button pressed (DGI_ID_OK ...). Without it, a box is written to standard
 * error as one line "caption: text" (line ends in the text written as \n)
 * and answered with its default button: the first one, or the one
 * DGI_MB_DEFBUTTON2/3 names.
 *
 * Dialogs: the driver's dialog procedure runs unchanged over an in-memory
 * set of controls. After its opening (WM_INITDIALOG) RunDialog gets a
 * DgiHostDialog through which the host reads the controls and presses them
 * as a user would; each press runs the procedure before it returns. The
 * dialog is over when the procedure ends it (IsEnded, GetResult). If
 * RunDialog returns while the dialog is still open, the driver closes it as
 * the close box would. Without RunDialog, the dialog is confirmed with the
 * state its opening left, as if the user pressed Enter (PressEnter).
 *
 * Texts are the driver's bytes (its French texts are Windows-1252), read
 * into the host's buffer NUL-terminated; a getter returns the full length,
 * so a short buffer can be detected and retried.
 *
 * Threads: ShowMessage may be called on any thread of the driver (the
 * interface thread shows its errors after DDGL_EnableErrorDisplay);
 * RunDialog is called on the thread of DDGL_StartServer. The DgiHostDialog
 * is valid only inside RunDialog.
 *
 * Two drivers loaded in one process each have their own DGI_SetHostUi
 * (look it up in each library).
 */
#ifndef DGI_HOSTUI_H
#define DGI_HOSTUI_H

#include <stdint.h>

#include "dgi_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* MessageBox type bits and answers (Win32 values). */
#define DGI_MB_OK 0x00u
#define DGI_MB_OKCANCEL 0x01u
#define DGI_MB_ABORTRETRYIGNORE 0x02u
#define DGI_MB_YESNOCANCEL 0x03u
#define DGI_MB_YESNO 0x04u
#define DGI_MB_RETRYCANCEL 0x05u
#define DGI_MB_TYPEMASK 0x0Fu
#define DGI_MB_ICONERROR 0x10u
#define DGI_MB_ICONQUESTION 0x20u
#define DGI_MB_ICONWARNING 0x30u
#define DGI_MB_ICONINFORMATION 0x40u
#define DGI_MB_ICONMASK 0xF0u
#define DGI_MB_DEFBUTTON2 0x100u
#define DGI_MB_DEFBUTTON3 0x200u
#define DGI_MB_DEFMASK 0xF00u

#define DGI_ID_OK 1
#define DGI_ID_CANCEL 2
#define DGI_ID_ABORT 3
#define DGI_ID_RETRY 4
#define DGI_ID_IGNORE 5
#define DGI_ID_YES 6
#define DGI_ID_NO 7

/* The buttons of a box of type nType, left to right, into pButtons (room
 * for 3); returns their count. A type outside the six is DGI_MB_OK. */
static inline int DGI_BoxButtons(uint32_t nType, int32_t pButtons[3]) {
  switch (nType & DGI_MB_TYPEMASK) {
    case DGI_MB_OKCANCEL: pButtons[0] = DGI_ID_OK, pButtons[1] = DGI_ID_CANCEL; return 2;
    case DGI_MB_ABORTRETRYIGNORE:
      pButtons[0] = DGI_ID_ABORT, pButtons[1] = DGI_ID_RETRY, pButtons[2] = DGI_ID_IGNORE;
      return 3;
    case DGI_MB_YESNOCANCEL: pButtons[0] = DGI_ID_YES, pButtons[1] = DGI_ID_NO, pButtons[2] = DGI_ID_CANCEL; return 3;
    case DGI_MB_YESNO: pButtons[0] = DGI_ID_YES, pButtons[1] = DGI_ID_NO; return 2;
    case DGI_MB_RETRYCANCEL: pButtons[0] = DGI_ID_RETRY, pButtons[1] = DGI_ID_CANCEL; return 2;
    default: pButtons[0] = DGI_ID_OK; return 1;
  }
}

/* The button a box answers with when confirmed as it stands: the one
 * DGI_MB_DEFBUTTON2/3 names, else (or when the box has no such button)
 * the first. */
static inline int32_t DGI_DefaultButton(uint32_t nType) {
  int32_t xButtons[3];
  const int nCount = DGI_BoxButtons(nType, xButtons);
  const int nDef = (int)((nType & DGI_MB_DEFMASK) >> 8);
  return xButtons[nDef < nCount ? nDef : 0];
}

/* Control kinds. */
enum {
  DGI_CTL_BUTTON = 0,    /* push button */
  DGI_CTL_DEFBUTTON = 1, /* default push button (Enter) */
  DGI_CTL_RADIO = 2,     /* auto radio button; consecutive ones form a group */
  DGI_CTL_CHECKBOX = 3,  /* auto check box */
  DGI_CTL_LIST = 4,      /* drop-down list */
  DGI_CTL_EDIT = 5,      /* edit field */
  DGI_CTL_STATIC = 6,    /* static text */
  DGI_CTL_GROUPBOX = 7   /* group box */
};

/* Results of the dialog operations: 0 or a count/state when fine, else: */
enum {
  DGI_UI_OK = 0,
  DGI_UI_NO_CONTROL = -2, /* no control with this id */
  DGI_UI_WRONG_KIND = -3, /* e.g. selecting in a button, clicking a text */
  DGI_UI_HIDDEN = -4,     /* a hidden control cannot be pressed */
  DGI_UI_BAD_INDEX = -5,  /* list entry or control index out of range */
  DGI_UI_ENDED = -6       /* the dialog has ended: nothing can be pressed */
};

typedef struct DgiHostDialog DgiHostDialog;

struct DgiHostDialog {
  void* pImpl;          /* the driver's; do not touch */
  int32_t nResourceId;  /* 20500, 60500 ... */
  const char* sCaption; /* "INTERFACE DCC++" ... */

  /* ---- reading ---- */
  int32_t (*GetControlCount)(DgiHostDialog* pDlg);
  /* Id of the control at nIndex, in template order, or DGI_UI_BAD_INDEX. */
  int32_t (*GetControlId)(DgiHostDialog* pDlg, int32_t nIndex);
  int32_t (*GetControlKind)(DgiHostDialog* pDlg, int32_t nId); /* DGI_CTL_ */
  int32_t (*IsVisible)(DgiHostDialog* pDlg, int32_t nId);      /* 1 or 0 */
  int32_t (*IsChecked)(DgiHostDialog* pDlg, int32_t nId);      /* 1 or 0 */
  /* Label, edit text, or the selected entry of a list. */
  int32_t (*GetText)(DgiHostDialog* pDlg, int32_t nId, char* pBuf, int32_t nBufSize);
  int32_t (*GetListCount)(DgiHostDialog* pDlg, int32_t nId);
  int32_t (*GetListEntry)(DgiHostDialog* pDlg, int32_t nId, int32_t nIndex, char* pBuf, int32_t nBufSize);
  int32_t (*GetListSelection)(DgiHostDialog* pDlg, int32_t nId); /* -1 when none */

  /* ---- pressing (visible controls of an open dialog only) ---- */
  /* Button: BN_CLICKED. Radio button: checks it, clears its group, then
     BN_CLICKED. Check box: toggles, then BN_CLICKED. */
  int32_t (*Click)(DgiHostDialog* pDlg, int32_t nId);
  /* Drop-down list: selects the entry, then CBN_SELCHANGE (also when it
     was selected already, as picking it from the open list does). */
  int32_t (*SelectEntry)(DgiHostDialog* pDlg, int32_t nId, int32_t nIndex);
  /* Edit field: EN_SETFOCUS, the text replaced, EN_CHANGE, EN_KILLFOCUS
     (the user entered the field, typed, and left it). */
  int32_t (*TypeText)(DgiHostDialog* pDlg, int32_t nId, const char* sText);
  /* Enter: the default button (DGI_CTL_DEFBUTTON), or IDOK when none. */
  int32_t (*PressEnter)(DgiHostDialog* pDlg);
  /* The close box: WM_CLOSE; when the procedure leaves it, IDCANCEL. */
  int32_t (*Close)(DgiHostDialog* pDlg);

  /* ---- the end ---- */
  int32_t (*IsEnded)(DgiHostDialog* pDlg);
  intptr_t (*GetResult)(DgiHostDialog* pDlg); /* what the procedure passed to EndDialog */
};

/* Port events: what happened at each COM port the driver opened or tried
 * to open (its port walk at the start, in particular), as it happens, on
 * the thread that opens or closes the port. A host can show which port is
 * being tried and, when no station was found, what each port did. */
enum {
  DGI_PORT_OPEN_FAILED = 0, /* nError: the system's error (errno) */
  DGI_PORT_OPENED = 1,
  DGI_PORT_CLOSED = 2 /* nBytesIn / nBytesOut: the traffic while it was open */
};

typedef struct DgiPortEvent {
  int32_t nKind;     /* DGI_PORT_ */
  int32_t nCom;      /* COM n */
  const char* sPath; /* the name opened ($DGI_PORT_DIR/COMn, /dev/ttyUSB0 ...) */
  int32_t nError;
  uint32_t nBytesIn;
  uint32_t nBytesOut;
} DgiPortEvent;

typedef struct DgiHostUi {
  uint32_t nSize; /* sizeof(DgiHostUi) */
  void* pUser;    /* handed back to each callback */
  /* Either may be null: the default above is used for it. */
  int32_t (*ShowMessage)(void* pUser, void* hOwner, const char* sText, const char* sCaption, uint32_t nType);
  void (*RunDialog)(void* pUser, void* hOwner, DgiHostDialog* pDlg);
  /* May be null (no port events); a host built against a record without
   * it gives none. The event is valid only during the call. */
  void (*PortEvent)(void* pUser, const DgiPortEvent* pEvent);
} DgiHostUi;

#if !defined(_WIN32)
/* Installs (a copy of) the host UI; null restores the defaults. */
DGI_EXPORT void DGI_CALL DGI_SetHostUi(const DgiHostUi* pUi);
#endif

#ifdef __cplusplus
}
#endif

#endif /* DGI_HOSTUI_H */
