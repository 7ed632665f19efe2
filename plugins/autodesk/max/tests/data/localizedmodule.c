/* A localized resource module for the start-up tests: its own texts for two string ids, none for the
   others, which the plug-in then takes from its built-in table. */
#include <stddef.h>

__attribute__((visibility("default"))) const char* KavrilonLocalizedString(int id)
{
    switch (id) {
    case 1:
        return "TAVRIN Kavrilon (de)";
    case 950:
        return "Kv Zelk Physik";
    default:
        return NULL;
    }
}
