/* The cheapest C-API way to produce each result the chess API returns, with no chess in it.
 *
 * The benchmark times every Python-level operation of zelto_chess beside the call here that
 * hands out a result of the same shape through the same kind of call: what is left between
 * the two is the chess work and the binding's own overhead.
 *
 *   Lister()(strings)      vectorcall: a new list holding the items of a tuple of cached strs
 *   board_type(size)       a type whose instances are `size` bytes (sys.getsizeof of a Board)
 *   T(text)                tp_new taking one str; keeps its length and as much of it as fits
 *   t.push(text), t.pop()  a FASTCALL call with one str, a NOARGS call
 *   t.fen()                a new str of the stored text's length
 *   t.bitboard()           1 + 12 new lists of 64 True/False, references taken in bulk
 *   t.copy()               tp_alloc plus memcpy of the object's size
 *   t.load_masks(masks)    setup, untimed: the 12 masks bitboard() spreads out
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <structmember.h>

#define PLANES 12
#define SQUARES 64

/* ---- the list floor: a callable object with its own vectorcall */

typedef struct {
    PyObject_HEAD
    vectorcallfunc vectorcall;
} Lister;

static PyObject* lister_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                                   PyObject* kwnames) {
    (void)self;
    if (PyVectorcall_NARGS(nargsf) != 1 || kwnames != NULL || !PyTuple_CheckExact(args[0])) {
        PyErr_SetString(PyExc_TypeError, "Lister() takes one tuple");
        return NULL;
    }
    PyObject* strings = args[0];
    Py_ssize_t count = PyTuple_GET_SIZE(strings);
    PyObject* list = PyList_New(count);
    if (list == NULL) return NULL;
    PyObject** items = ((PyListObject*)list)->ob_item;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* text = PyTuple_GET_ITEM(strings, i);
        Py_INCREF(text);
        items[i] = text;
    }
    return list;
}

static PyObject* lister_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwds != NULL && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "Lister() takes no arguments");
        return NULL;
    }
    Lister* self = (Lister*)type->tp_alloc(type, 0);
    if (self != NULL) self->vectorcall = lister_vectorcall;
    return (PyObject*)self;
}

static void plain_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

static PyMemberDef lister_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Lister, vectorcall), READONLY, NULL},
    {NULL, 0, 0, 0, NULL},
};

static PyType_Slot lister_slots[] = {
    {Py_tp_new, (void*)lister_new},
    {Py_tp_dealloc, (void*)plain_dealloc},
    {Py_tp_call, (void*)PyVectorcall_Call},
    {Py_tp_members, lister_members},
    {0, NULL},
};

static PyType_Spec lister_spec = {"zelto_floor.Lister", sizeof(Lister), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL, lister_slots};

/* ---- the board floor: an object of a board's size */

typedef struct {
    PyObject_HEAD
    uint64_t masks[PLANES];
    Py_ssize_t text_length;
    char text[]; /* as much of the text as the object's size leaves room for */
} FloorBoard;

static Py_ssize_t text_room(PyObject* self) {
    return Py_TYPE(self)->tp_basicsize - (Py_ssize_t)offsetof(FloorBoard, text);
}

static PyObject* board_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) != 1 || (kwds != NULL && PyDict_GET_SIZE(kwds) != 0) ||
        !PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
        PyErr_SetString(PyExc_TypeError, "the floor board takes one str");
        return NULL;
    }
    Py_ssize_t length;
    const char* text = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(args, 0), &length);
    if (text == NULL) return NULL;
    FloorBoard* self = (FloorBoard*)type->tp_alloc(type, 0);
    if (self == NULL) return NULL;
    Py_ssize_t room = text_room((PyObject*)self);
    self->text_length = length;
    memcpy(self->text, text, (size_t)(length < room ? length : room));
    return (PyObject*)self;
}

static PyObject* board_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    (void)self;
    if (nargs != 1 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "push() takes one str");
        return NULL;
    }
    Py_ssize_t length;
    if (PyUnicode_AsUTF8AndSize(args[0], &length) == NULL) return NULL;
    Py_RETURN_NONE;
}

static PyObject* board_pop(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    Py_RETURN_NONE;
}

static PyObject* board_fen(PyObject* self, PyObject* unused) {
    (void)unused;
    FloorBoard* board = (FloorBoard*)self;
    Py_ssize_t length = board->text_length, room = text_room(self);
    Py_ssize_t stored = length < room ? length : room;
    PyObject* text = PyUnicode_New(length, 127);
    if (text == NULL) return NULL;
    char* data = (char*)PyUnicode_DATA(text);
    memcpy(data, board->text, (size_t)stored);
    memset(data + stored, '-', (size_t)(length - stored));
    return text;
}

static PyObject* board_bitboard(PyObject* self, PyObject* unused) {
    (void)unused;
    FloorBoard* board = (FloorBoard*)self;
    PyObject* const truth[2] = {Py_False, Py_True};
    PyObject* planes = PyList_New(PLANES);
    if (planes == NULL) return NULL;
    Py_ssize_t trues = 0;
    for (int piece = 0; piece < PLANES; ++piece) {
        PyObject* plane = PyList_New(SQUARES);
        if (plane == NULL) {
            /* The planes made so far hold references not yet counted: count them first. */
            Py_ssize_t filled = (Py_ssize_t)piece * SQUARES;
#if PY_VERSION_HEX < 0x030C0000
            Py_SET_REFCNT(Py_True, Py_REFCNT(Py_True) + trues);
            Py_SET_REFCNT(Py_False, Py_REFCNT(Py_False) + filled - trues);
#else
            (void)filled;
#endif
            Py_DECREF(planes);
            return NULL;
        }
        PyObject** items = ((PyListObject*)plane)->ob_item;
        uint64_t mask = board->masks[piece];
        for (int square = 0; square < SQUARES; ++square) {
            unsigned bit = (unsigned)(mask >> square) & 1u;
            items[square] = truth[bit];
            trues += bit;
        }
        PyList_SET_ITEM(planes, piece, plane);
    }
#if PY_VERSION_HEX < 0x030C0000 /* from 3.12 on True and False are immortal */
    Py_SET_REFCNT(Py_True, Py_REFCNT(Py_True) + trues);
    Py_SET_REFCNT(Py_False, Py_REFCNT(Py_False) + PLANES * SQUARES - trues);
#endif
    return planes;
}

static PyObject* board_copy(PyObject* self, PyObject* unused) {
    (void)unused;
    PyTypeObject* type = Py_TYPE(self);
    PyObject* copy = type->tp_alloc(type, 0);
    if (copy == NULL) return NULL;
    memcpy((char*)copy + sizeof(PyObject), (const char*)self + sizeof(PyObject),
           (size_t)type->tp_basicsize - sizeof(PyObject));
    return copy;
}

static PyObject* board_load_masks(PyObject* self, PyObject* masks) {
    FloorBoard* board = (FloorBoard*)self;
    if (!PyTuple_Check(masks) || PyTuple_GET_SIZE(masks) != PLANES) {
        PyErr_SetString(PyExc_TypeError, "load_masks() takes a tuple of 12 ints");
        return NULL;
    }
    for (int piece = 0; piece < PLANES; ++piece) {
        unsigned long long mask = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(masks, piece));
        if (mask == (unsigned long long)-1 && PyErr_Occurred()) return NULL;
        board->masks[piece] = (uint64_t)mask;
    }
    Py_RETURN_NONE;
}

static PyMethodDef board_methods[] = {
    {"push", (PyCFunction)(void (*)(void))board_push, METH_FASTCALL, NULL},
    {"pop", board_pop, METH_NOARGS, NULL},
    {"fen", board_fen, METH_NOARGS, NULL},
    {"bitboard", board_bitboard, METH_NOARGS, NULL},
    {"copy", board_copy, METH_NOARGS, NULL},
    {"load_masks", board_load_masks, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot board_slots[] = {
    {Py_tp_new, (void*)board_new},
    {Py_tp_dealloc, (void*)plain_dealloc},
    {Py_tp_methods, board_methods},
    {0, NULL},
};

static PyObject* board_type(PyObject* module, PyObject* size_object) {
    (void)module;
    Py_ssize_t size = PyLong_AsSsize_t(size_object);
    if (size == -1 && PyErr_Occurred()) return NULL;
    Py_ssize_t smallest = (Py_ssize_t)sizeof(FloorBoard);
    PyType_Spec spec = {"zelto_floor.FloorBoard", (int)(size > smallest ? size : smallest), 0,
                        Py_TPFLAGS_DEFAULT, board_slots};
    return PyType_FromSpec(&spec);
}

static PyMethodDef module_methods[] = {
    {"board_type", board_type, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "zelto_floor", NULL, -1, module_methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_zelto_floor(void) {
    PyObject* module = PyModule_Create(&floor_module);
    if (module == NULL) return NULL;
    PyObject* lister = PyType_FromSpec(&lister_spec);
    if (lister == NULL || PyModule_AddObject(module, "Lister", lister) < 0) {
        Py_XDECREF(lister);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
