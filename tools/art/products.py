"""The products as hardware: panel finish, print, controls and meters.

Every product keeps one look across its face and its rack unit, so that a
unit flying out of the rack turns into the same device on its sheet."""

from dataclasses import dataclass, field


@dataclass
class Product:
    id: str
    name: str
    kind: str                 # line printed under the name
    panel: tuple              # panel colour
    ink: tuple                # print colour
    accent: tuple             # second print colour, lamps
    knob: str                 # cap style of the main knobs
    layout: str               # which arrangement of controls
    controls: list            # labels of the main knobs
    small: list = field(default_factory=list)      # labels of the small knobs
    switches: list = field(default_factory=list)   # labels of the toggles
    small_knob: str = ""      # cap style of the small knobs
    rack: bool = True         # has rack pictures
    handles: bool = False     # 2U unit with rack handles
    one_u: bool = False
    seed: int = 1


PRODUCTS = [
    Product("mapo", "MAPO", "OPTICAL LEVELLING AMPLIFIER", (206, 204, 198), (34, 32, 30), (176, 40, 32),
            "black", "vu1", ["GAIN", "PEAK REDUCTION"], ["EMPHASIS", "MIX"], ["COMP", "LIMIT"],
            small_knob="black", seed=11, handles=True),
    Product("kelvo2", "KELVO 2", "FOUR-BAND PARAMETRIC EQUALISER", (42, 42, 44), (228, 224, 214), (232, 170, 64),
            "black", "eq", ["LOW", "LOW MID", "HIGH MID", "HIGH"], ["FREQ", "FREQ", "FREQ", "FREQ"], ["HPF", "IN"],
            small_knob="blue", seed=23),
    Product("jorp2", "JORP 2", "PLATE AND HALL REVERBERATOR", (36, 58, 96), (226, 230, 236), (120, 200, 255),
            "alu", "lcd", ["DECAY", "PRE-DELAY", "SIZE", "DAMPING", "MIX"], ["LOW CUT", "HIGH CUT"], ["FREEZE"],
            small_knob="alu", seed=37),
    Product("pul2", "PUL 2", "PROGRAM EQUALISER", (128, 148, 160), (24, 26, 30), (210, 60, 40),
            "chicken", "pultec", ["LOW FREQ", "BOOST", "ATTEN", "HIGH FREQ", "BANDWIDTH", "BOOST"],
            ["ATTEN SEL", "ATTEN"], ["IN"], small_knob="black", seed=41, handles=True),
    Product("sarn-ul", "SARN-UL", "TAPE SATURATION UNIT", (92, 98, 74), (236, 228, 200), (240, 180, 80),
            "cream", "vu2", ["DRIVE", "BIAS", "WOW", "FLUTTER", "OUTPUT"], ["HISS"], ["15 IPS", "30 IPS"],
            small_knob="cream", seed=53),
    Product("wembo2", "WEMBO 2", "STEREO BUS COMPRESSOR", (74, 78, 84), (232, 230, 224), (230, 60, 50),
            "alu", "vu1", ["THRESHOLD", "RATIO", "ATTACK", "RELEASE", "MAKE-UP"], ["MIX"], ["SC HPF"],
            small_knob="alu", seed=67),
    Product("yurk", "YURK", "BRICKWALL LIMITER", (54, 54, 57), (236, 232, 222), (240, 122, 40),
            "orange", "led", ["INPUT", "CEILING", "RELEASE"], [], ["TRUE PEAK"], small_knob="orange",
            one_u=True, seed=71),
    Product("vep", "VEP", "VALVE MICROPHONE PREAMPLIFIER", (116, 36, 32), (240, 230, 210), (250, 200, 120),
            "cream", "pre", ["GAIN"], ["TRIM", "HI-Z", "TONE"], ["48V", "PAD", "PHASE"], small_knob="cream",
            seed=83),
    Product("zev-ganto", "ZEV GANTO", "MASTER CHANNEL PROCESSOR", (26, 26, 28), (214, 180, 110), (240, 196, 110),
            "gold", "vu2", ["INPUT", "THRESHOLD", "RATIO", "TONE", "WIDTH", "OUTPUT"], [], ["LINK", "M/S"],
            small_knob="gold", seed=97, handles=True),
    Product("zev-tandel", "ZEV TANDEL", "ENSEMBLE MODULATOR", (34, 66, 54), (232, 226, 204), (120, 230, 150),
            "cream", "mod", ["RATE", "DEPTH", "SPREAD", "FEEDBACK", "MIX"], ["DELAY"], ["SYNC"],
            small_knob="cream", seed=101),
    Product("fosk", "FOSK", "HARMONIC EXCITER", (204, 100, 44), (28, 22, 18), (255, 230, 150),
            "black", "fx", ["DRIVE", "TUNE", "HARMONICS", "BLEND"], ["LOW", "HIGH"], ["ODD", "EVEN"],
            small_knob="black", seed=113),
    Product("hurvo", "HURVO", "DUAL FILTER BANK", (76, 62, 96), (232, 226, 240), (200, 150, 255),
            "alu", "eq", ["CUTOFF", "RESONANCE", "CUTOFF", "RESONANCE"], ["DRIVE", "ENV", "DRIVE", "ENV"],
            ["LINK"], small_knob="white", rack=False, seed=127),
    Product("tobra", "TOBRA", "TRANSIENT DESIGNER", (150, 106, 66), (30, 22, 16), (255, 220, 160),
            "black", "vu1", ["ATTACK", "SUSTAIN", "SPEED", "OUTPUT"], ["MIX"], ["ALL", "LOW"],
            small_knob="black", rack=False, seed=131),
    Product("ibu", "IBU", "SESSION RECORDER", (226, 226, 222), (38, 40, 44), (40, 180, 170),
            "white", "app", ["INPUT", "MONITOR", "OUTPUT"], [], ["LOOP"], small_knob="white",
            rack=False, seed=139),
]

BY_ID = {p.id: p for p in PRODUCTS}

RACK_IDS = ["pul2", "yurk", "mapo", "kelvo2", "jorp2", "sarn-ul", "wembo2", "vep", "zev-tandel", "zev-ganto", "fosk"]
FACE_IDS = ["mapo", "kelvo2", "jorp2", "pul2", "sarn-ul", "wembo2", "yurk", "vep", "zev-ganto", "fosk",
            "zev-tandel", "hurvo", "tobra", "ibu"]
