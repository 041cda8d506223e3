import "./styles/index.css";
import { boot } from "./frame/boot";

void boot();
