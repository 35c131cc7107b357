/* c_values: the C interface from a C program. Parses a value from its text, reads an element, appends
 * one, prints the value's text form, and shows how a failure comes back: as an error handle.
 *
 *   build/release/examples/c_values */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vx/tessarin.h"

/* Prints the error's message and releases it; true when there was one. */
static int failed(cError* error) {
    if (!error) return 0;
    printf("error: %s\n", cErrorMessage(error));
    cErrorRelease(error);
    return 1;
}

/* The value's KVON text, in a buffer the caller frees: the text value's bytes, copied out. */
static char* kvon(const CVarHandle* value) {
    CVarHandle* text = NULL;
    CVarHandle* bytes = NULL;
    size_t size = 0;
    char* out = NULL;
    if (!failed(cVarKVON(value, &text)) && !failed(cVarGetBytes(text, &bytes)) &&
        !failed(cVarSize(bytes, &size))) {
        out = calloc(size + 1, 1);
        if (out && failed(cVarCopyBytes(bytes, out, size))) out[0] = 0;
    }
    cVarRelease(bytes);
    cVarRelease(text);
    return out;
}

int main(void) {
    const char* source = "{a: [1, 2.5]}";
    CVarHandle* value = NULL;
    CVarHandle* list = NULL;
    CVarHandle* element = NULL;
    CVarHandle* three = NULL;
    double number = 0;
    int status = 1;
    if (failed(cVarParse(source, strlen(source), &value))) return 1;
    if (!failed(cVarGetKey(value, "a", 1, &list)) && !failed(cVarGetIndex(list, 1, &element)) &&
        !failed(cVarGetFloat(element, &number)) && !failed(cVarInteger(3, &three)) &&
        !failed(cVarAppend(list, three)) && !failed(cVarSetKey(value, "a", 1, list))) {
        char* text = kvon(value);
        printf("a[1] = %g\n%s\n", number, text ? text : "?");
        free(text);
        status = 0;
    }
    cVarRelease(three);
    cVarRelease(element);
    cVarRelease(list);
    cVarRelease(value);
    /* An unclosed map is refused, and nothing is stored. */
    value = NULL;
    if (!failed(cVarParse("{a: [1", 6, &value))) status = 1;
    if (value) status = 1;
    return status;
}
