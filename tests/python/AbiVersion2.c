/* Stands in for the C interface's version call when preloaded: a library of another version. */
int cTessarinABIVersion(void);

int cTessarinABIVersion(void) {
    return 2;
}
