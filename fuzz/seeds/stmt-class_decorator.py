@dataclass(frozen=True)
class A:
    x: int
