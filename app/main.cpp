#include <cstdio>

// The desktop shell comes later; for now the program only reports what it is.
int main() {
    std::puts("Vorn");
    return 0;
}
