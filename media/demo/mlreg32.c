/* MLREG32.DLL, the catalogue reader of the Melodora32 sample: an in-process COM server that registers its class
   (CLSID with its InprocServer32 path, and the ProgID Melodora32.CatalogueReader) and removes it again. It serves
   no objects; what the demo shows is its registration. */
#include <windows.h>

#define READER_CLSID "{6D3F1A52-8C4B-4E27-9A1D-3B5E7C9F0A42}"
#define CLSID_KEY "CLSID\\" READER_CLSID
#define PROGID_KEY "Melodora32.CatalogueReader"

static char module_path[MAX_PATH];

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    DWORD n = GetModuleFileNameA(instance, module_path, sizeof module_path);
    if (n == 0 || n >= sizeof module_path) return FALSE;
  }
  return TRUE;
}

/* Sets the default value (or a named one) of a key below HKEY_CLASSES_ROOT, creating the key. */
static BOOL set_class_value(const char* path, const char* name, const char* text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) != ERROR_SUCCESS) return FALSE;
  LONG r = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)lstrlenA(text) + 1);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void);

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) {
  if (set_class_value(CLSID_KEY, NULL, "Melodora32 Catalogue Reader") &&
      set_class_value(CLSID_KEY "\\InprocServer32", NULL, module_path) &&
      set_class_value(CLSID_KEY "\\InprocServer32", "ThreadingModel", "Apartment") &&
      set_class_value(CLSID_KEY "\\ProgID", NULL, PROGID_KEY) &&
      set_class_value(PROGID_KEY, NULL, "Melodora32 Catalogue Reader") &&
      set_class_value(PROGID_KEY "\\CLSID", NULL, READER_CLSID))
    return S_OK;
  DllUnregisterServer();  // nothing half registered stays behind
  return E_FAIL;
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void) {
  /* A key goes only once its sub keys are gone, so the deepest first. Keys that are missing already are fine. */
  static const char* const keys[] = {CLSID_KEY "\\InprocServer32", CLSID_KEY "\\ProgID", CLSID_KEY,
                                     PROGID_KEY "\\CLSID", PROGID_KEY};
  HRESULT result = S_OK;
  for (int i = 0; i < (int)(sizeof keys / sizeof keys[0]); ++i) {
    LONG r = RegDeleteKeyA(HKEY_CLASSES_ROOT, keys[i]);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) result = E_FAIL;
  }
  return result;
}
