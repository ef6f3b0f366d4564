/*
 * Host interface of the Ferlane and Tramvel command-station drivers.
 *
 * Plain C, for hosts written in C, C++ or behind a foreign-function
 * interface. On 32-bit builds every record is an array of 32-bit
 * little-endian words; on 64-bit builds the pointer and handle fields are
 * pointer-sized with natural alignment and everything else keeps its order
 * and width.
 */
#ifndef DGI_HOST_H
#define DGI_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DGI_CALL __stdcall
#else
#define DGI_CALL
#endif

/* The drivers build with hidden visibility; only these names leave them. */
#if defined(DGI_BUILDING_DRIVER) && defined(_WIN32)
#define DGI_EXPORT __declspec(dllexport)
#elif defined(DGI_BUILDING_DRIVER)
#define DGI_EXPORT __attribute__((visibility("default")))
#else
#define DGI_EXPORT
#endif

/* ---- records ----------------------------------------------------------- */

typedef struct CmdTag {
  int32_t nWord[7]; /* word 0: kind of request, word 3: its address */
} CmdTag;

typedef struct ServerParams {
  void* hWnd;              /* 0: owner of the dialog and every box */
  intptr_t hComPort;       /* 1: open port, -1 none found, 0 after stop */
  int32_t nComPort;        /* 2: COM number in use, 0 when none */
  int32_t nReserved3;      /* 3 */
  int32_t nReserved4;      /* 4 */
  int32_t nInterfaceType;  /* 5: 0 auto, 1 LI-100, 2 LI-100F, 3 LI-101F, 4 LI-USB, 5 GENLI */
  int32_t nBaudRateIndex;  /* 6: 9600, 19200, 38400, 57600, 115200 */
  int32_t nXpnAddress;     /* 7: 1..31, 0 keeps the address in force */
  int32_t nReserved8;      /* 8 */
  int32_t bEmulate;        /* 9: Ferlane emulation mode */
  int32_t bDumpFile;       /* 10: create the dump file at start */
  int32_t nReserved11;     /* 11 */
  int32_t nReserved12;     /* 12 */
  int32_t bZ21Mode;        /* 13 */
  int32_t bSetXpnAddress;  /* 14 */
  int32_t nReserved15[5];  /* 15..19 */
  const char* pHostFolder; /* 20: Tramvel: folder of the parameter file */
} ServerParams;

typedef struct DgiRequest {
  CmdTag* pCmdTag;    /* 0: tag handed back with the response, or null */
  int32_t nReserved1; /* 1 */
  int32_t nReserved2; /* 2 */
  int32_t nAddress;   /* 3: loco address, accessory, detector or CV number */
  int32_t nCV;        /* 4: CV of an operation-mode programming request */
  int32_t nValue;     /* 5: step mode, function bits, CV value, output */
  int32_t nValue2;    /* 6: speed, activation flag */
  int32_t nReserved7; /* 7 */
  int32_t nDirection; /* 8: direction of a speed request */
} DgiRequest;

#pragma pack(push, 1)
typedef struct DgiEntry {
  int32_t nAddress;
  int16_t sValue;
  int16_t sValue2;
  int16_t sValue3;
  int16_t sValue4;
} DgiEntry;
#pragma pack(pop)

#define DGI_MAX_ENTRIES 8

typedef struct DgiResponse {
  int32_t xCmdTag[7];               /* 0..6: the command's tag (responses only) */
  int32_t nTick;                    /* 7: written by the host: its current tick */
  int32_t nCompletion;              /* 8 */
  int32_t nRcvCode;                 /* 9 */
  int32_t nNbEntries;               /* 10 */
  DgiEntry xEntry[DGI_MAX_ENTRIES]; /* 11.. */
} DgiResponse;

typedef DgiResponse DgiMessage;

/* ---- completion codes --------------------------------------------------- */

enum {
  DGI_COMP_NONE = 0,
  DGI_COMP_OK = 1,
  DGI_COMP_OK_RD = 2,
  DGI_COMP_READ_ERR = 3,
  DGI_COMP_PROT_ERR = 4,
  DGI_COMP_PROG_ERR = 5,
  DGI_COMP_MUDH_ERR = 6,
  DGI_COMP_OPER_ERR = 7,
  DGI_COMP_WRITE_FAILED = 8 /* Ferlane only */
};

/* ---- receive codes (0..34 common) ------------------------------------- */

enum {
  RCV_PC_IF_ERROR = 0,
  RCV_IF_CS_ERROR = 1,
  RCV_UNKNOWN_COMM_ERROR = 2,
  RCV_ACK = 3,
  RCV_NO_CS_TIME_SLOT = 4,
  RCV_IF_BUFFER_OVERFLOW = 5,
  COMMAND_NOT_UNDERSTOOD = 6,
  RCV_NORMAL_OPER_RESUMED = 7,
  RCV_TRACK_POWER_OFF = 8,
  RCV_EMERGENCY_STOP = 9,
  RCV_SERVICE_MODE_ENTRY = 10,
  RCV_FEEDBACK_BROADCAST = 11,
  RCV_PROG_SHORT_CIRCUIT = 12,
  RCV_PROG_DATA_BYTE_NOT_FOUND = 13,
  RCV_PROG_CMDSTATION_BUSY = 14,
  RCV_PROG_CMDSTATION_READY = 15,
  RCV_SRVC_MODE_RESP_REG_PAGED = 16,
  RCV_SRVC_MODE_RESP_DIRECT_CV = 17,
  RCV_CMDSTATION_SOFT_V_ANSWER_XBUS = 18,
  RCV_CMDSTATION_SOFT_V_ANSWER_XPNET = 19,
  RCV_CMDSTATION_STATUS = 20,
  RCV_TRANSFER_ERRORS = 21,
  RCV_CMD_STATION_BUSY = 22,
  RCV_UNSUPPORTED_COMMAND = 23,
  RCV_ACCESSORY_INFO = 24,
  RCV_DETECTOR_INFO = 25,
  RCV_NORMAL_LOCO_INFO = 26,
  RCV_MULTI_UNIT_LOCO_INFO = 27,
  RCV_MULTI_UNIT_AD_LOCO_INFO = 28,
  RCV_DOUBLE_HEADER_LOCO_INFO = 29,
  RCV_LOCO_OPER_BY_ANOTHER_DEVICE = 30,
  RCV_FUNCTION_STATUS = 31,
  RCV_LOCO_AD_RETRIEVAL = 32,
  RCV_DOUBLE_HEADER_ERROR = 33,
  RCV_MU_DH_ERROR = 34
};

/* Ferlane's own receive codes. */
enum {
  RCV_LENZ_IF_V_ANSWER = 35,
  RCV_LENZ_IF_SET_ADDRESS_ACK = 36,
  RCV_LENZ_IF_SET_BD_RATE_ACK = 37,
  RCV_DETECTOR_BROADCAST = 40,
  RCV_ACCESSORY_BROADCAST = 41,
  RCV_NB_RCV_COMMANDS = 47,
  XPN_RCV_NONE = 48 /* Ferlane's RCV_NONE */
};

/* Tramvel's own receive codes (47..51 DCC++ reports, 53 none). */
enum {
  DCCPP_RCV_NONE = 53 /* Tramvel's RCV_NONE */
};

/* ---- send codes: Ferlane (XpressNet) ---------------------------------- */

enum {
  XPN_SND_RESUME_OPER_REQUEST = 0,
  XPN_SND_STOP_ALL_OPERS_REQUEST = 1,
  XPN_SND_STOP_ALL_LOCOS_REQUEST = 2,
  XPN_SND_STOP_LOCO_XBUS_REQUEST = 3,
  XPN_SND_STOP_LOCO_REQUEST = 4,
  XPN_SND_DIRECT_CV_READ = 5,
  XPN_SND_SERVICE_MODE_EVENT_REQUEST = 6,
  XPN_SND_DIRECT_CV_WRITE = 7,
  XPN_SND_CMDSTATION_VERSION_REQUEST = 8,
  XPN_SND_CMDSTATION_STATUS_REQUEST = 9,
  XPN_SND_ACCESSORY_INFO_REQUEST = 10,
  XPN_SND_DETECTOR_INFO_REQUEST = 11,
  XPN_SND_ACCESSORY_OPER = 12,
  XPN_SND_LOCO_INFO_REQUEST = 13,
  XPN_SND_XBUS_LOCO_OPER_V1 = 14,
  XPN_SND_XBUS_LOCO_OPER_V2 = 15,
  XPN_SND_LOCO_SPEED_OPER_14 = 16,
  XPN_SND_LOCO_SPEED_OPER_27 = 17,
  XPN_SND_LOCO_SPEED_OPER_28 = 18,
  XPN_SND_LOCO_SPEED_OPER_128 = 19,
  XPN_SND_FUNCTION_F0F4_OPER = 20,
  XPN_SND_FUNCTION_F5F8_OPER = 21,
  XPN_SND_FUNCTION_F9F12_OPER = 22,
  XPN_SND_OPER_MODE_PROG_WRITE = 23,
  XPN_SND_LENZ_IF_VERSION_REQUEST = 24,
  XPN_SND_LENZ_IF_SET_ADDRESS = 25,
  XPN_SND_LENZ_IF_SET_BD_RATE = 26,
  XPN_SND_NB_COMMANDS = 27
};

/* ---- send codes: Tramvel (DCC++) ---------------------------------------- */

enum {
  DCCPP_SND_RESUME_OPER_REQUEST = 0,
  DCCPP_SND_STOP_ALL_OPERS_REQUEST = 1,
  DCCPP_SND_STOP_ALL_LOCOS_REQUEST = 2,
  DCCPP_SND_ENTER_SERVICE_MODE = 5,
  DCCPP_SND_DIRECT_CV_READ = 6,
  DCCPP_SND_SERVICE_MODE_EVENT_REQUEST = 7,
  DCCPP_SND_DIRECT_CV_WRITE = 8,
  DCCPP_SND_EXIT_SERVICE_MODE = 9,
  DCCPP_SND_CMDSTATION_VERSION_REQUEST = 10,
  DCCPP_SND_CMDSTATION_STATUS_REQUEST = 11,
  DCCPP_SND_ACCESSORY_INFO_REQUEST = 12,
  DCCPP_SND_DETECTOR_INFO_REQUEST = 13,
  DCCPP_SND_ACCESSORY_OPER = 14,
  DCCPP_SND_LOCO_INFO_REQUEST = 15,
  DCCPP_SND_LOCO_SPEED_OPER = 21,
  DCCPP_SND_FUNCTION_F0F4_OPER = 22,
  DCCPP_SND_FUNCTION_F5F8_OPER = 23,
  DCCPP_SND_FUNCTION_F9F12_OPER = 24,
  DCCPP_SND_ACCESSORY_DEFINE = 25,
  DCCPP_SND_STORE_DEFINITIONS = 26,
  DCCPP_SND_S88_INIT = 27,
  DCCPP_SND_S88_STATE_REQUEST = 28,
  DCCPP_SND_NB_COMMANDS = 29
};

/* ---- the DDGL_ exports ------------------------------------------------ */

/* The same exports as one list (an X-macro), for hosts that load a driver
 * at run time and take each one by name: dgi_exports.h. */

/*
 * What a host may rely on.
 *
 * States. A loaded driver is stopped. DDGL_StartServer returns 1 once the
 * port is open and the interface thread runs (Ferlane's emulation mode:
 * without a port); 0 when the start ends without a server, or while one
 * runs already. DDGL_StopServer ends the thread and closes the port from
 * any state, a half-finished start included, and may be called again.
 * Unloading the library (or exiting) without a stop is clean.
 *
 * Requests. Every request export returns 1 when it has queued the command
 * and 0 when it refused it: no server running, a null record, a full send
 * list, a value that cannot be encoded. The driver copies what it needs
 * from the DgiRequest before it returns. Every accepted request yields
 * exactly one response, carrying its CmdTag, through
 * DDGL_GetNextExpectedResponse; while the station's port is lost (a device
 * unplugged) the driver ends queued commands at once with an error
 * completion and opens the port again by itself.
 *
 * Polling. DDGL_GetNextExpectedResponse and DDGL_GetNextUnExpectedMessage
 * never block; each returns 1 with one record filled, 0 when there is
 * nothing (also before a start and after a stop). The host's tick goes to
 * the driver in DgiMessage.nTick; every wait of the driver also has a
 * bound on the wall clock, so a tick that stands still holds nothing for
 * ever.
 *
 * Threads. Every export may be called from any host thread, several at
 * once: starts and stops are made one after the other, requests from two
 * threads never share storage. The driver's message boxes come from the
 * calling thread or from the interface thread. A stop never waits more
 * than about two seconds for a thread held in a box: it then shows "COULD
 * NOT TERMINATE COMM THREAD", leaves port and lists to the thread, which
 * ends when the box returns, and a later stop finishes the job. Called
 * from inside a box of the interface thread, it takes that path at once
 * instead of deadlocking. No C++ exception leaves an export. The display
 * exports show boxes and return when they are closed.
 */

typedef int32_t(DGI_CALL* DgiRequestFn)(ServerParams*, DgiRequest*);

DGI_EXPORT int32_t DGI_CALL DDGL_Register(int32_t nReserved, const char** ppDriverName, const char** ppVersion,
                                          const char*** ppProtocols, const char*** ppLinks);
DGI_EXPORT int32_t DGI_CALL DDGL_StartServer(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_StopServer(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_DisplayServer(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_DisplayError(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_DisplayServerStatus(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_EnableErrorDisplay(void);
DGI_EXPORT int32_t DGI_CALL DDGL_DisplayStatistics(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_DisplayRcvBuffer(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_DisplayCmdFifo(ServerParams* pParams);
DGI_EXPORT int32_t DGI_CALL DDGL_GetNextExpectedResponse(ServerParams* pParams, DgiResponse* pResponse);
DGI_EXPORT int32_t DGI_CALL DDGL_GetNextUnExpectedMessage(ServerParams* pParams, DgiMessage* pMessage);
DGI_EXPORT int32_t DGI_CALL DDGL_ResumeOperations(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_PowerOff(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_EmergencyStop(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_StopLoco(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_DirectCVRead(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_ServiceModeResultRequest(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_DirectCVWrite(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_CommandStationVersionRequest(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_CommandStationStatusRequest(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_AccessoryInfoRequest(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_DetectorInfoRequest(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_SetAccessoryState(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_SetSpeed(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_SetF0F4(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_SetF5F8(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_SetF9F12(ServerParams* pParams, DgiRequest* pRequest);
/* Ferlane only */
DGI_EXPORT int32_t DGI_CALL DDGL_LocoInfoRequest(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_SetF0F12(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_OperationModeProgramming(ServerParams* pParams, DgiRequest* pRequest);
/* Tramvel only */
DGI_EXPORT int32_t DGI_CALL DDGL_EnterServiceMode(ServerParams* pParams, DgiRequest* pRequest);
DGI_EXPORT int32_t DGI_CALL DDGL_ExitServiceMode(ServerParams* pParams, DgiRequest* pRequest);

/* ---- layout checks ----------------------------------------------------- */

#if defined(__cplusplus)
#define DGI_STATIC_ASSERT static_assert
#else
#define DGI_STATIC_ASSERT _Static_assert
#endif

DGI_STATIC_ASSERT(sizeof(DgiEntry) == 12, "DgiEntry is 12 bytes");
DGI_STATIC_ASSERT(offsetof(DgiResponse, nTick) == 7 * 4, "nTick is word 7");
DGI_STATIC_ASSERT(offsetof(DgiResponse, nCompletion) == 8 * 4, "nCompletion is word 8");
DGI_STATIC_ASSERT(offsetof(DgiResponse, nRcvCode) == 9 * 4, "nRcvCode is word 9");
DGI_STATIC_ASSERT(offsetof(DgiResponse, nNbEntries) == 10 * 4, "nNbEntries is word 10");
DGI_STATIC_ASSERT(offsetof(DgiResponse, xEntry) == 11 * 4, "xEntry starts at word 11");
DGI_STATIC_ASSERT(sizeof(DgiResponse) == 11 * 4 + 8 * 12, "DgiResponse size");
DGI_STATIC_ASSERT(sizeof(CmdTag) == 7 * 4, "CmdTag is 7 words");
#if UINTPTR_MAX == 0xFFFFFFFFu
DGI_STATIC_ASSERT(offsetof(ServerParams, hComPort) == 1 * 4, "hComPort is word 1");
DGI_STATIC_ASSERT(offsetof(ServerParams, nComPort) == 2 * 4, "nComPort is word 2");
DGI_STATIC_ASSERT(offsetof(ServerParams, nInterfaceType) == 5 * 4, "nInterfaceType is word 5");
DGI_STATIC_ASSERT(offsetof(ServerParams, bEmulate) == 9 * 4, "bEmulate is word 9");
DGI_STATIC_ASSERT(offsetof(ServerParams, bDumpFile) == 10 * 4, "bDumpFile is word 10");
DGI_STATIC_ASSERT(offsetof(ServerParams, bZ21Mode) == 13 * 4, "bZ21Mode is word 13");
DGI_STATIC_ASSERT(offsetof(ServerParams, bSetXpnAddress) == 14 * 4, "bSetXpnAddress is word 14");
DGI_STATIC_ASSERT(offsetof(ServerParams, pHostFolder) == 20 * 4, "pHostFolder is word 20");
DGI_STATIC_ASSERT(sizeof(ServerParams) == 21 * 4, "ServerParams is 21 words");
DGI_STATIC_ASSERT(offsetof(DgiRequest, nAddress) == 3 * 4, "nAddress is word 3");
DGI_STATIC_ASSERT(offsetof(DgiRequest, nDirection) == 8 * 4, "nDirection is word 8");
DGI_STATIC_ASSERT(sizeof(DgiRequest) == 9 * 4, "DgiRequest is 9 words");
#endif

#ifdef __cplusplus
}
#endif

#endif /* DGI_HOST_H */
